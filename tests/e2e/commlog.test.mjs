// The communication log in the real window, driven as a user: the poll lines of real polls of the
// program's own slave, the filters, a click that copies one line, Copy All and the CSV export with
// the exact text, and the root's "Log exported to" line.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";
import { downloadFolder } from "./lib/downloads.mjs";
import { CLIPBOARD_TEXT, freePort, invoke, saveScreenshot, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { addBlock, connectTo, deleteAllBlocks, disconnect, float32Words, waitForLog } from "./lib/master.mjs";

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

async function slaveFloat(address, value) {
  const [hi, lo] = float32Words(value);
  await invoke(b(), "slave_write_register", { address, value: hi });
  await invoke(b(), "slave_write_register", { address: address + 1, value: lo });
}

describe("the communication log", () => {
  it("writes the poll line of every block's rows, and name=value for a single row", async () => {
    const port = await freePort();
    assert.deepEqual(await invoke(b(), "slave_start", { config: { port, unit_id: 1, register_count: 4000, bind_addr: "127.0.0.1" } }), { ok: null });
    await slaveFloat(3025, 23.5);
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
    await waitForLog(b(), "Disconnected");
    await invoke(b(), "slave_stop");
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
    assert.ok(LABELS.includes(lines[0].label));
    await waitFor(() => b().$(`span=Saved: ~/Downloads/${name}`).isDisplayed(), "the saved status");
    await waitForLog(b(), `Log exported to ${name}`);
    await saveScreenshot(b(), `${SHOTS}/quorvane-commlog.png`);

    await (await button("Clear")).click();
    await waitFor(() => b().$("div=Communication log will appear here").isDisplayed(), "the empty log");
  });
});
