// The traffic view in the real window, driven as a user drives the master against the libmodbus device on
// 127.0.0.1: what a poll or a write puts on the wire shows as traffic, the lists keep their 500 newest
// records, and exports and copies carry the exact text of the records the back end emitted.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";
import { downloadFolder } from "./lib/downloads.mjs";
import { CLIPBOARD_TEXT, saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, blockTab, bottomText, connectTo, deleteAllBlocks, disconnect, writeThroughDialog } from "./lib/master.mjs";

const downloads = downloadFolder();
const current = sessionForThisFile({ env: downloads.env });
const devices = [];
after(() => {
  devices.forEach((d) => d.stop());
  downloads.remove();
});
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const b = () => current.browser;

const tab = (name) => b().$(`button[role="tab"]=${name}`);
/** A button of the bottom view (the master panel has buttons of the same names, such as "TCP"). */
const button = async (name) => (await b().$('section[aria-label="Bottom view"]')).$(`button=${name}`);
const byLabel = (name) => b().$(`[aria-label="${name}"]`);

/** The cells' texts of each body row of a table, as shown. */
const tableRows = (label) =>
  b().execute(
    (l) => [...document.querySelectorAll(`table[aria-label="${l}"] > tbody > tr:not(.traffic__details-row)`)].map((r) => [...r.cells].map((c) => c.textContent)),
    label,
  );

/** A libmodbus device with the given holding registers set. */
async function deviceWith(lines = []) {
  const device = await startDevice("serve");
  devices.push(device);
  for (const line of lines) assert.equal(await device.send(line), "ok");
  return device;
}

/**
 * Records every payload of both event streams as the back end emits them (what a user cannot see). The shell
 * serves listenings in the order the page asks for them, so once this one is in place, a view's listening
 * asked for before it is in place too.
 */
function recordEvents() {
  return b().execute(async () => {
    const q = window.__QUORVANE_INTERNALS__;
    const seen = (window.__e2eSeen = { "traffic-log": [], "tcp-event": [] });
    for (const event of Object.keys(seen)) await q.invoke("plugin:event|listen", { event, handler: q.transformCallback((e) => seen[event].push(e.payload)) });
  });
}
const recorded = () => b().execute(() => window.__e2eSeen);
/** Waits until the recorded streams hold at least `traffic` and `tcp` payloads; answers them. */
const recordedAtLeast = (traffic, tcp, what) =>
  waitFor(async () => {
    const s = await recorded();
    return s["traffic-log"].length >= traffic && s["tcp-event"].length >= tcp ? s : null;
  }, what);

describe("the traffic view", () => {
  it("shows none of the records made before it was opened, then the requests and replies of each poll", async () => {
    // A coil the device refuses: a request without a reply, while the rest of the poll is read.
    const device = await deviceWith(["set holding 10 1", "set holding 11 255", "refuse coil 5 1"]);
    await deleteAllBlocks(b());
    await addBlock(b(), { name: "A", start: 10, qty: 1, type: "float32", area: "holding" });
    await addBlock(b(), { name: "C", start: 5, qty: 1, type: "uint16", area: "coil" });
    await recordEvents();
    // One poll at the connect, and no timer poll after it.
    await connectTo(b(), { port: device.port, pollInterval: 600000 });
    await recordedAtLeast(3, 2, "the first poll's three records");

    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    assert.deepEqual(await tableRows("Modbus traffic"), []);
    await (await button("TCP")).click();
    await waitFor(() => b().$("div=TCP events will appear here when connected.").isDisplayed(), "the empty TCP text");
    await (await button("Modbus")).click();

    // A poll at a new connect: the holding block's request and reply, the coil's request alone.
    await disconnect(b());
    await connectTo(b(), { port: device.port, pollInterval: 600000 });
    const rows = await waitFor(async () => {
      const r = await tableRows("Modbus traffic");
      return r.length === 3 ? r : null;
    }, "three traffic records");
    const shown = rows.map(([, , dir, fc, addr, len, data]) => [dir, fc, addr, len, data]);
    assert.deepEqual(shown, [
      ["→", "Read Holding", "10-11", "2", "count=2"],
      ["←", "Read Holding", "10-11", "2", '["0x0001", "0x00FF"]'],
      ["→", "Read Coils", "5", "1", "count=1"],
    ]);
    assert.equal(rows[0][1], "", "the first shown record has no gap");
    assert.match(rows[1][1], /^(<1ms|\d+ms)$/);
    assert.equal(await (await b().$("span=(3)")).isDisplayed(), true);

    // A click on the reply shows the frame's words as chips.
    await (await b().$$('table[aria-label="Modbus traffic"] > tbody > tr'))[1].$("td").click();
    const details = await b().$(".frame-details");
    await details.waitForDisplayed();
    const text = await details.getText();
    assert.match(text, /Function:\s*Read Holding \(FC03\)/);
    assert.match(text, /Address:\s*10-11 \(0x000A\)/);
    assert.match(text, /Registers:\s*2 words/);
    assert.deepEqual(await b().execute(() => [...document.querySelectorAll(".frame-details__chip")].map((c) => c.textContent)), ["0x0001", "0x00FF"]);
    await (await byLabel("Collapse all expanded rows")).click();
    await waitFor(async () => !(await b().$(".frame-details").isExisting()), "the details to close");

    // The first connection's events came before the view; the view shows those of the reconnect.
    await (await button("TCP")).click();
    const tcp = await waitFor(async () => {
      const r = await tableRows("TCP events");
      return r.length === 3 ? r : null;
    }, "the reconnect's events");
    assert.deepEqual(
      tcp.map((r) => r.slice(1)),
      [
        ["disconnect", "Client disconnected"],
        ["connecting", `127.0.0.1:${device.port}`],
        ["connect", tcp[2][2]],
      ],
    );
    assert.match(tcp[2][2], new RegExp(`^127\\.0\\.0\\.1:${device.port} \\(\\d+ms\\)$`));
    await (await button("Modbus")).click();
    await (await byLabel("Clear all traffic")).click();
    await (await tab("Comm Log")).click();
    await disconnect(b());
  });

  it("keeps the newest 500 records, dropping the oldest; the TCP list is unaffected", async () => {
    // One block of 1250 registers: ten requests of 125 and their replies, twenty records a poll.
    const device = await deviceWith();
    await deleteAllBlocks(b());
    await addBlock(b(), { name: "R", start: 0, qty: 1250, type: "uint16", area: "holding" });
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    await recordEvents();
    await connectTo(b(), { port: device.port, pollInterval: 50 });
    await recordedAtLeast(520, 2, "more than 500 records");
    await disconnect(b());

    // Once the last record is in, the view holds the newest 500 of all that were emitted: its first and last
    // rows are those records, seen while no record arrived in between (a poll that was out when Disconnect
    // was pressed may still bring some).
    const shownAs = (e) => [longTime(e.timestamp), e.direction === "TX" ? "→" : "←", "Read Holding", range(e)];
    const auto = await b().$('//label[contains(., "Auto")]/input');
    await auto.click();
    /** The first and the last row, scrolled to as a user does (read only). */
    const edgeRows = () =>
      b().execute(async () => {
        const body = document.querySelector(".traffic__body");
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const rows = () => [...document.querySelectorAll('table[aria-label="Modbus traffic"] > tbody > tr:not(.traffic__details-row)')].map((r) => [...r.cells].map((c) => c.textContent));
        body.scrollTop = 0;
        await frame();
        const first = rows()[0];
        body.scrollTop = body.scrollHeight;
        await frame();
        return [first, rows().at(-1)];
      });
    const settled = await waitFor(async () => {
      const before = await recorded();
      const [first, last] = await edgeRows();
      const after = await recorded();
      const all = after["traffic-log"];
      if (all.length !== before["traffic-log"].length || !first || !last) return null;
      const row = (r) => [r[0], r[2], r[3], r[4]];
      return JSON.stringify([row(first), row(last)]) === JSON.stringify([shownAs(all.at(-500)), shownAs(all.at(-1))]) ? after : null;
    }, "the view's first and last rows to be the 500th newest and the newest record");
    await auto.click();
    assert.equal(await (await b().$("span=(500)")).isDisplayed(), true);
    assert.ok((await tableRows("Modbus traffic")).length < 100, "the rows out of view are not drawn");
    const seen = settled;
    await (await button("TCP")).click();
    assert.deepEqual((await tableRows("TCP events")).map((r) => r[1]), seen["tcp-event"].map((e) => e.event_type));
    assert.deepEqual(seen["tcp-event"].map((e) => e.event_type), ["connecting", "connect", "disconnect"]);
    await (await button("Modbus")).click();
    await (await tab("Comm Log")).click();
  });
});

// The file formats, written out here on their own so the test does not lean on the page's code.
const pad = (n, w = 2) => String(n).padStart(w, "0");
const longTime = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
};
const quoted = (t) => `"${t.replaceAll('"', '""')}"`;
const NAMES = { 1: "Read Coils", 2: "Read Discrete", 3: "Read Holding", 4: "Read Input", 5: "Write Coil", 6: "Write Single", 15: "Write Coils", 16: "Write Multiple" };
const range = (e) => (e.length <= 1 ? String(e.address) : `${e.address}-${e.address + e.length - 1}`);
// A second export within the same second is saved as "… (1).csv" by the shell.
const stampPattern = (prefix) => new RegExp(`^${prefix}-(\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d)( \\(\\d+\\))?\\.csv$`);
/** The file stamp of a time: UTC, cut to seconds, dashes for colons. */
const stampOf = (ms) => new Date(ms).toISOString().slice(0, 19).replaceAll(":", "-");

async function chooseExport(item) {
  await (await button("Export")).click();
  await (await b().$(`[role="menuitem"]=${item}`)).click();
}

async function clipboardText() {
  const { stdout } = await promisify(execFile)(CLIPBOARD_TEXT, { timeout: 10_000 });
  return stdout;
}

describe("exports and copies of the traffic", () => {
  it("export files hold the exact bytes and Copy All puts the exact text on the clipboard", async () => {
    // Registers whose words read back with letters and zeros: 0xABCD, 0x0022 (a double quote's code).
    const device = await deviceWith(["set holding 20 43981", "set holding 21 34", "set holding 22 65535", "refuse coil 1 1"]);
    await deleteAllBlocks(b());
    await addBlock(b(), { name: "W", start: 20, qty: 1, type: "float32", area: "holding" });
    await addBlock(b(), { name: "X", start: 22, qty: 1, type: "uint16", area: "holding" });
    await addBlock(b(), { name: "C", start: 1, qty: 1, type: "uint16", area: "coil" });
    // A traffic view of its own, with nothing in it yet.
    await (await tab("Comm Log")).click();
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    await recordEvents();
    // A poll at the connect (one request for W and X, one refused for C), two writes each with the poll
    // after it, a disconnect: eleven records and three events.
    await connectTo(b(), { port: device.port, pollInterval: 600000 });
    await recordedAtLeast(3, 2, "the first poll");
    await (await blockTab(b(), "X")).click();
    await writeThroughDialog(b(), "X_022", { text: "7" });
    await recordedAtLeast(7, 2, "the write and the poll after it");
    await (await blockTab(b(), "W")).click();
    await writeThroughDialog(b(), "W_020", { text: "1.5" });
    await recordedAtLeast(11, 2, "the second write and the poll after it");
    await disconnect(b());
    const seen = await recordedAtLeast(11, 3, "eleven traffic records and three connection events");
    assert.equal(seen["traffic-log"].length, 11);
    assert.deepEqual(
      seen["traffic-log"].map((e) => `${e.direction} ${e.function_code} ${e.address}`),
      ["TX 3 20", "RX 3 20", "TX 1 1", "TX 6 22", "TX 3 20", "RX 3 20", "TX 1 1", "TX 16 20", "TX 3 20", "RX 3 20", "TX 1 1"],
    );
    await waitFor(async () => (await tableRows("Modbus traffic")).length === 11, "eleven shown records");

    const traffic = seen["traffic-log"];
    const modbusCsv =
      "Timestamp,Direction,FunctionCode,Function,Address,AddressRange,Length,Data\n" +
      traffic.map((e) => [longTime(e.timestamp), e.direction, e.function_code, quoted(NAMES[e.function_code]), e.address, quoted(range(e)), e.length, quoted(e.data)].join(",")).join("\n");
    assert.match(modbusCsv, /"\[""0xABCD"", ""0x0022"", ""0xFFFF""\]"/, "the reply's quotes are doubled in the file");

    let before = downloads.files();
    const t0 = Date.now();
    await chooseExport("Export to CSV");
    const modbusFile = await downloads.expect(stampPattern("modbus-traffic"), before, Buffer.from(modbusCsv, "utf8"));
    const stamp = stampPattern("modbus-traffic").exec(modbusFile)[1];
    // ISO texts of one length sort as their times do.
    assert.ok(stamp >= stampOf(t0) && stamp <= stampOf(Date.now()), `${stamp} is the UTC time of the export`);
    await waitFor(() => b().$(`span=Saved: ${modbusFile}`).isDisplayed(), "the saved status");

    await chooseExport("Copy All to Clipboard");
    const modbusCopy = traffic.map((e) => `${longTime(e.timestamp)} ${e.direction} ${NAMES[e.function_code]} addr=${range(e)} len=${e.length} ${e.data}`).join("\n");
    await waitFor(async () => (await clipboardText()) === modbusCopy, "the Modbus lines on the clipboard");

    // Only the shown entries: with RX chosen, the replies alone.
    await (await button("RX")).click();
    before = downloads.files();
    await chooseExport("Export to CSV");
    const rxOnly = modbusCsv.split("\n").filter((l, i) => i === 0 || l.split(",")[1] === "RX").join("\n");
    await downloads.expect(stampPattern("modbus-traffic"), before, Buffer.from(rxOnly, "utf8"));

    await (await button("TCP")).click();
    const tcp = seen["tcp-event"];
    assert.deepEqual(tcp.map((e) => e.event_type), ["connecting", "connect", "disconnect"]);
    before = downloads.files();
    await chooseExport("Export to CSV");
    const tcpCsv = "Timestamp,Event,Detail\n" + tcp.map((e) => [longTime(e.timestamp), quoted(e.event_type), quoted(e.detail)].join(",")).join("\n");
    await downloads.expect(stampPattern("modbus-tcp-events"), before, Buffer.from(tcpCsv, "utf8"));
    await chooseExport("Copy All to Clipboard");
    await waitFor(async () => (await clipboardText()) === tcp.map((e) => `${longTime(e.timestamp)} ${e.event_type} ${e.detail}`).join("\n"), "the TCP lines on the clipboard");
    await waitFor(() => b().$("span=Copied to clipboard").isDisplayed(), "the copied status");
    await saveScreenshot(b(), `${SHOTS}/quorvane-traffic-tcp.png`);
    await (await button("Modbus")).click();
    await (await button("All")).click();
    await (await b().$$('table[aria-label="Modbus traffic"] > tbody > tr'))[1].$("td").click();
    await (await b().$(".frame-details")).waitForDisplayed();
    await saveScreenshot(b(), `${SHOTS}/quorvane-traffic-modbus.png`);
    // The page wrote nothing to the communication log for these exports: its last line is the disconnect's.
    await (await tab("Comm Log")).click();
    // (The view scrolls smoothly to its newest line.)
    const text = await waitFor(async () => {
      const t = await bottomText(b());
      return /Disconnected$/.test(t) ? t : null;
    }, "the disconnect's line last");
    assert.doesNotMatch(text, /exported/i);
  });
});
