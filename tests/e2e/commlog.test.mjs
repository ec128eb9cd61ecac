// The communication log in the real window, driven as a user: the poll lines of real polls of the
// libmodbus device, the filters, a click that copies one line, Copy All and the CSV export with the
// exact text, and the root's "Log exported to" line. A device's control bytes never reach a line raw.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";
import { downloadFolder } from "./lib/downloads.mjs";
import { CLIPBOARD_TEXT, saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, connectTo, deleteAllBlocks, disconnect, float32Words, waitForLog, waitForValue } from "./lib/master.mjs";

const downloads = downloadFolder();
const current = sessionForThisFile({ env: downloads.env });
after(() => downloads.remove());
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const b = () => current.browser;

const clipboardText = async () => (await promisify(execFile)(CLIPBOARD_TEXT, { timeout: 10_000 })).stdout;
const quoted = (t) => `"${t.replaceAll('"', '""')}"`;
const LABELS = ["TX", "RX", "──", "✗"];
/** A button of the bottom view (the master panel has buttons of the same names). */
const button = async (name) => (await b().$('section[aria-label="Bottom view"]')).$(`button=${name}`);

/** Each shown line as its time, label and message (what the user reads), oldest first. */
const shownLines = () =>
  b().execute(() =>
    [...document.querySelectorAll(".comm-log__line")].map((l) => ({
      time: l.querySelector(".comm-log__time").textContent,
      label: l.querySelector(".comm-log__kind").textContent,
      message: l.querySelector(".comm-log__msg").textContent,
    })),
  );

/**
 * Every line of the log, oldest first, as they show while the log is scrolled from its top to its end:
 * only the lines in view are drawn. Read only; the log itself moves nothing while nothing is logged.
 */
const allLines = () =>
  b().execute(async () => {
    const body = document.querySelector('[role="log"]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const seen = new Map();
    body.scrollTop = 0;
    await frame();
    for (;;) {
      for (const w of body.querySelectorAll("[data-index]")) {
        const l = w.querySelector(".comm-log__line");
        if (l)
          seen.set(Number(w.dataset.index), {
            time: l.querySelector(".comm-log__time").textContent,
            label: l.querySelector(".comm-log__kind").textContent,
            message: l.querySelector(".comm-log__msg").textContent,
          });
      }
      if (body.scrollTop + body.clientHeight >= body.scrollHeight - 1) break;
      body.scrollTop += Math.max(20, body.clientHeight / 2);
      await frame();
    }
    return [...seen].sort((p, q) => p[0] - q[0]).map(([, line]) => line);
  });

async function chooseExport(item) {
  await (await button("Export")).click();
  await (await b().$(`[role="menuitem"]=${item}`)).click();
}

let device;
after(() => device?.stop());

async function deviceFloat(address, value) {
  const [hi, lo] = float32Words(value);
  assert.equal(await device.send(`set holding ${address} ${hi}`), "ok");
  assert.equal(await device.send(`set holding ${address + 1} ${lo}`), "ok");
}

/** A device's label: ESC [31m, then CR LF and "A", two characters per register, high byte first. */
const LABEL_WORDS = [0x1b5b, 0x3331, 0x6d0d, 0x0a41];
/** How it shows: the control bytes as the escapes an engineer reads them by. */
const LABEL_SHOWN = String.raw`\x1B[31m\r\nA`;

describe("the communication log", () => {
  it("writes the poll line of every block's rows, and name=value for a single row", async () => {
    device = await startDevice("serve");
    const port = device.port;
    await deviceFloat(3025, 23.5);
    await connectTo(b(), { port, pollInterval: 200 });
    await waitForLog(b(), "Polling 18 registers (6 blocks) every 200ms");
    // All six default blocks, not only the block tab on show: first and last row of all.
    const line = await waitFor(async () => (await shownLines()).find((l) => l.message.startsWith("Poll #")), "a poll line");
    assert.match(line.message, /^Poll #\d+: Voltage_2999…Energy_3033 \(18 regs\) \(\d+ms\)$/);
    assert.equal(line.label, "RX");
    await disconnect(b());

    // One block of one row, with a double quote in its name for the export below.
    await deleteAllBlocks(b());
    await addBlock(b(), { name: 'Temp "T1"', start: 3025, qty: 1, type: "float32", area: "holding" });
    await connectTo(b(), { port, pollInterval: 200 });
    await waitFor(async () => (await shownLines()).some((l) => /^Poll #\d+: Temp "T1"_3025=23\.50 \(\d+ms\)$/.test(l.message)), "the single row's poll line");
    await disconnect(b());

    // A string block whose registers hold an escape sequence and a line end: the table and the poll
    // line show them as visible stand-ins, never as raw control bytes.
    for (const [i, w] of LABEL_WORDS.entries()) assert.equal(await device.send(`set holding ${100 + i} ${w}`), "ok");
    await deleteAllBlocks(b());
    await addBlock(b(), { name: "Label", start: 100, qty: LABEL_WORDS.length, type: "string", area: "holding" });
    await connectTo(b(), { port, pollInterval: 200 });
    await waitForValue(b(), "Label", LABEL_SHOWN);
    const labelLine = await waitFor(async () => (await shownLines()).find((l) => l.message.startsWith("Poll #") && l.message.includes("Label=")), "the label's poll line");
    assert.equal(labelLine.message.replace(/\(\d+ms\)$/, "(…ms)"), `Poll #1: Label=${LABEL_SHOWN} (…ms)`);
    await saveScreenshot(b(), `${SHOTS}/quorvane-commlog-control-bytes.png`);
    await disconnect(b());
    await waitForLog(b(), "Disconnected");
  });

  it("filters by kind: TX hides info and error lines, All shows them again", async () => {
    const all = await allLines();
    await (await button("RX")).click();
    const rx = await allLines();
    assert.ok(rx.length > 0 && rx.every((l) => l.label === "RX"));
    await (await button("Info")).click();
    assert.deepEqual((await allLines()).map((l) => l.message), all.filter((l) => l.label === "──").map((l) => l.message));
    await (await button("TX")).click();
    await waitFor(() => b().$("div=No matching entries").isDisplayed(), "no tx lines yet");
    await (await button("All")).click();
    assert.deepEqual(await allLines(), all);
  });

  it("a click copies one line and marks it Copied", async () => {
    const [first] = await shownLines();
    const line = await b().$(".comm-log__line");
    await line.click();
    await waitFor(() => line.$("span=Copied").isDisplayed(), "the Copied mark", 2_000);
    assert.equal(await clipboardText(), `${first.time} ${first.label} ${first.message}`);
    await waitFor(async () => !(await line.$("span=Copied").isExisting()), "the mark to go", 3_000);
  });

  it("Copy All and Export to CSV carry every line exactly; the root logs the export", async () => {
    const lines = await allLines();
    assert.ok(lines.length < 500, "every line is shown");
    await chooseExport("Copy All to Clipboard");
    await waitFor(async () => (await clipboardText()) === lines.map((l) => `${l.time} ${l.label} ${l.message}`).join("\n"), "every line on the clipboard");
    await waitFor(() => b().$("span=Copied to clipboard").isDisplayed(), "the copied status");

    const before = downloads.files();
    await chooseExport("Export to CSV");
    const name = await waitFor(() => downloads.files().find((f) => !before.includes(f) && /^modbus-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/.test(f)), "the exported file");
    // The file's milliseconds are not shown anywhere; every other byte is known from the lines.
    const pattern = new RegExp(
      "^" +
        ["Timestamp,Direction,Message", ...lines.map((l) => `${l.time}\\.\\d{3},${l.label},${quoted(l.message).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`)].join("\n") +
        "$",
    );
    const text = await waitFor(async () => {
      const t = readFileSync(join(downloads.folder, name));
      return pattern.test(t.toString("utf8")) ? t : null;
    }, "the file's lines", 10_000);
    assert.equal(text[0], "T".charCodeAt(0), "no byte-order mark");
    assert.notEqual(text[text.length - 1], 0x0a, "no line end after the last line");
    assert.match(text.toString("utf8"), /"Poll #\d+: Temp ""T1""_3025=23\.50 \(\d+ms\)"/);
    // The device's control bytes are in the file as their visible stand-ins; the only control byte is the line feed between lines.
    assert.ok(text.toString("utf8").includes(`"Poll #1: Label=${LABEL_SHOWN} (`), "the label's poll line, escaped");
    assert.equal([...text].some((byte) => byte < 0x20 && byte !== 0x0a), false, "no control byte but the line feeds");
    assert.ok(LABELS.includes(lines[0].label));
    await waitFor(() => b().$(`span=Saved: ~/Downloads/${name}`).isDisplayed(), "the saved status");
    await waitForLog(b(), `Log exported to ${name}`);
    await saveScreenshot(b(), `${SHOTS}/quorvane-commlog.png`);

    await (await button("Clear")).click();
    await waitFor(() => b().$("div=Communication log will appear here").isDisplayed(), "the empty log");
  });
});
