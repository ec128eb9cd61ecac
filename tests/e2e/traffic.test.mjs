// The communication log, the traffic view and the trend chart in the real window, against the
// program's own slave on 127.0.0.1: what a poll puts on the wire shows as traffic, the lists keep
// their 500 newest records, and exports and copies carry the exact text.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";
import { downloadFolder } from "./lib/downloads.mjs";
import { CLIPBOARD_TEXT, freePort, invoke, saveScreenshot, sessionForThisFile, waitFor } from "./lib/harness.mjs";

const downloads = downloadFolder();
const current = sessionForThisFile({ env: downloads.env });
after(() => downloads.remove());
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

/** The rows at the top of the Modbus table, once "Auto" is off and the view scrolled to its top (read only). */
async function firstRows() {
  const auto = await b().$('//label[contains(., "Auto")]/input');
  if (await auto.isSelected()) await auto.click();
  await b().execute(async () => {
    const body = document.querySelector(".traffic__body");
    body.scrollTop = 0;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const rows = await tableRows("Modbus traffic");
  await auto.click();
  return rows;
}

/** The program's slave on a free port with a few known registers. */
async function startSlave(values = {}) {
  const port = await freePort();
  assert.deepEqual(await invoke(b(), "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 600 } }), { ok: null });
  for (const [address, value] of Object.entries(values)) await invoke(b(), "slave_write_register", { address: Number(address), value });
  return port;
}

const tag = (name, address, type, area = "holding") => ({ name, address, quantity: 1, area, register_area: area, type, scale: 1 });

/** Setup only: the master's commands, as the master workspace sends them. */
async function connectMaster(port) {
  const config = { host: "127.0.0.1", port, unit_id: 1, timeout_ms: 5000, poll_interval_ms: 1000, endianness: "big" };
  assert.deepEqual(await invoke(b(), "connect", { config }), { ok: null });
}

describe("the traffic view", () => {
  it("shows none of the records made before it was opened, then the requests and replies of each read", async () => {
    const port = await startSlave({ 10: 0x0001, 11: 0x00ff });
    await connectMaster(port);
    await invoke(b(), "read_tags", { tags: [tag("Early_000", 0, "uint16")] });
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    // Give any late record of the earlier read time to arrive: none may show.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await tableRows("Modbus traffic"), []);
    await (await button("TCP")).click();
    await waitFor(() => b().$("div=TCP events will appear here when connected.").isDisplayed(), "the empty TCP text");
    await (await button("Modbus")).click();

    assert.ok("ok" in (await invoke(b(), "read_tags", { tags: [tag("A_010", 10, "float32")] })));
    // The slave answers coil reads with an exception: a request without a reply, and a read of nothing else fails.
    assert.deepEqual(await invoke(b(), "read_tags", { tags: [tag("C_005", 5, "uint16", "coil")] }), {
      err: "Read failed: device exception IllegalFunction (coils 5)",
      type: "string",
    });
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

    await (await button("TCP")).click();
    assert.deepEqual((await tableRows("TCP events")).length, 0, "the connect came before the view");
    await invoke(b(), "disconnect");
    const tcp = await waitFor(async () => {
      const r = await tableRows("TCP events");
      return r.length === 1 ? r : null;
    }, "the disconnect event");
    assert.deepEqual(tcp[0].slice(1), ["disconnect", "Client disconnected"]);
    await (await button("Modbus")).click();
    await (await byLabel("Clear all traffic")).click();
    await invoke(b(), "slave_stop");
  });

  it("keeps the newest 500 records: the 501st drops the oldest, and the TCP list is unaffected", async () => {
    const port = await startSlave();
    await (await tab("Comm Log")).click();
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    await connectMaster(port);
    // 250 reads at addresses 0 to 249: 500 records, a request and a reply each (one driver call for all).
    const failed = await b().execute(async (tags) => {
      let failures = 0;
      for (const t of tags) await window.__QUORVANE_INTERNALS__.invoke("read_tags", { tags: [t] }).catch(() => failures++);
      return failures;
    }, Array.from({ length: 250 }, (_, a) => tag(`R_${a}`, a, "uint16")));
    assert.equal(failed, 0);
    // The view follows the newest record; only the rows in view are drawn.
    await waitFor(async () => (await tableRows("Modbus traffic")).at(-1)?.[4] === "249" && (await b().$("span=(500)").isExisting()), "500 records");
    assert.ok((await tableRows("Modbus traffic")).length < 100, "the rows out of view are not drawn");
    assert.deepEqual((await firstRows())[0].slice(2, 5), ["→", "Read Holding", "0"]);
    // The 501st: a request the slave refuses, so it alone is added.
    await invoke(b(), "read_tags", { tags: [tag("C_007", 7, "uint16", "coil")] });
    await waitFor(async () => (await tableRows("Modbus traffic")).at(-1)?.[3] === "Read Coils", "the 501st record");
    assert.equal(await (await b().$("span=(500)")).isDisplayed(), true);
    assert.deepEqual((await firstRows())[0].slice(2, 5), ["←", "Read Holding", "0"], "the oldest request went, its reply is first now");
    await (await button("TCP")).click();
    assert.deepEqual((await tableRows("TCP events")).map((r) => r[1]), ["connecting", "connect"]);
    await invoke(b(), "disconnect");
    await invoke(b(), "slave_stop");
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

/** Records every payload of both event streams as the back end emits them (what a user cannot see). */
function recordEvents() {
  return b().execute(async () => {
    const q = window.__QUORVANE_INTERNALS__;
    const seen = (window.__e2eSeen = { "traffic-log": [], "tcp-event": [] });
    for (const event of Object.keys(seen)) await q.invoke("plugin:event|listen", { event, handler: q.transformCallback((e) => seen[event].push(e.payload)) });
  });
}
const recorded = () => b().execute(() => window.__e2eSeen);

async function chooseExport(item) {
  await (await button("Export")).click();
  await (await b().$(`[role="menuitem"]=${item}`)).click();
}

/** A moment for the window to paint what the page shows before a screenshot. */
const settle = () => new Promise((r) => setTimeout(r, 500));

async function clipboardText() {
  const { stdout } = await promisify(execFile)(CLIPBOARD_TEXT, { timeout: 10_000 });
  return stdout;
}

describe("exports and copies of the traffic", () => {
  it("export files hold the exact bytes and Copy All puts the exact text on the clipboard", async () => {
    // Registers whose words read back with letters and zeros: 0xABCD, 0x0022 (a double quote's code).
    const port = await startSlave({ 20: 0xabcd, 21: 0x0022, 22: 0xffff });
    await (await tab("Comm Log")).click();
    await recordEvents();
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    await new Promise((r) => setTimeout(r, 300)); // the view's listenings are in place
    await connectMaster(port);
    await invoke(b(), "read_tags", { tags: [tag("W_020", 20, "float32"), tag("W_022", 22, "uint16")] });
    await invoke(b(), "read_tags", { tags: [tag("C_001", 1, "uint16", "coil")] });
    await invoke(b(), "write_tag", { tag: tag("W_022", 22, "uint16"), value: 7 });
    await invoke(b(), "write_tag", { tag: tag("W_020", 20, "float32"), value: 1.5 });
    await invoke(b(), "disconnect");
    const seen = await waitFor(async () => {
      const s = await recorded();
      return s["traffic-log"].length === 5 && s["tcp-event"].length === 3 ? s : null;
    }, "five traffic records and three connection events");
    await waitFor(async () => (await tableRows("Modbus traffic")).length === 5, "five shown records");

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
    await settle();
    await saveScreenshot(b(), `${SHOTS}/quorvane-traffic-tcp.png`);
    await (await button("Modbus")).click();
    await (await button("All")).click();
    await (await b().$$('table[aria-label="Modbus traffic"] > tbody > tr'))[1].$("td").click();
    await settle();
    await saveScreenshot(b(), `${SHOTS}/quorvane-traffic-modbus.png`);
    // The page wrote nothing to the communication log for these exports.
    await (await tab("Comm Log")).click();
    await waitFor(() => b().$("div=Communication log will appear here").isDisplayed(), "the empty communication log");
    await invoke(b(), "slave_stop");
  });
});
