// The value table and the dialogs from the keyboard, in the real window against the libmodbus device:
// Tab reaches the sort headers and the rows, Enter sorts and opens the write dialog, Escape closes every
// dialog and gives the focus back to its opener, Tab stays inside an open dialog, Ctrl+C copies the
// current row's value and a double-click copies a cell without opening the dialog.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { after, describe, it } from "node:test";
import { CLIPBOARD_TEXT, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, blockTab, connectTo, deleteAllBlocks, disconnect, morePolls, rightPanel, waitForLog, waitForValue } from "./lib/master.mjs";

const current = sessionForThisFile();
const clipboardText = async () => (await promisify(execFile)(CLIPBOARD_TEXT, { timeout: 10_000 })).stdout;

/** What has the focus, as a user would describe it: a row by its name cell, else its role and name. Read only. */
const focused = (b) =>
  b.execute(() => {
    const el = document.activeElement;
    if (!el) return null;
    if (el.tagName === "TR") return `row ${el.cells[0]?.textContent}`;
    const dialog = el.closest('[role="dialog"]');
    const name = el.getAttribute("aria-label") ?? el.textContent.trim();
    return `${dialog ? "dialog " : ""}${el.tagName.toLowerCase()} ${name}`;
  });
const press = async (b, ...keys) => {
  for (const k of keys) await b.keys(k);
};
const sortOf = (b, label) => b.$(`//th[button[starts-with(normalize-space(), "${label}")]]`).getAttribute("aria-sort");

describe("the value table and the dialogs from the keyboard", () => {
  let device;
  after(() => device?.stop());

  it("sorts, moves, opens, closes and copies with keys alone", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    await deleteAllBlocks(b);
    await addBlock(b, { name: "Tank", start: 100, qty: 4, type: "int16", area: "holding" });
    await addBlock(b, { name: "Pump", start: 0, qty: 1, type: "uint16", area: "holding" });
    for (const [a, v] of [[100, 30], [101, 10], [102, 40], [103, 20]]) assert.equal(await device.send(`set holding ${a} ${v}`), "ok");
    await connectTo(b, { port: device.port, pollInterval: 200 });
    await waitForValue(b, "Tank_103", "20");

    // From the block tabs, Tab reaches the first sort header; Enter sorts by a header, Enter again flips it.
    await (await blockTab(b, "Tank")).click();
    await press(b, "Tab");
    assert.equal(await focused(b), "button Pump0");
    await press(b, "Tab");
    assert.equal(await focused(b), "button Name");
    await press(b, "Tab", "Tab", "Tab", "Tab");
    assert.equal(await focused(b), "button Value");
    await press(b, "Enter");
    assert.equal(await sortOf(b, "Value"), "ascending");
    await press(b, "Enter");
    assert.equal(await sortOf(b, "Value"), "descending");

    // Two more stops: the Chart header, then the rows (one stop); the arrows move through them.
    await press(b, "Tab", "Tab");
    assert.equal(await focused(b), "row Tank_102");
    await press(b, "ArrowDown", "ArrowDown");
    assert.equal(await focused(b), "row Tank_103");

    // Ctrl+C copies the current row's value.
    await b.keys(["Control", "c"]);
    await waitFor(async () => (await clipboardText()) === "20", "the value 20 on the clipboard");

    // Enter opens the write dialog with the field focused; Tab and Shift+Tab stay inside it.
    await press(b, "Enter");
    const dialog = await b.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    assert.equal(await focused(b), "dialog input ");
    for (let i = 0; i < 5; i++) {
      await press(b, "Tab");
      assert.match(await focused(b), /^dialog /, `Tab ${i + 1} stays in the dialog`);
    }
    await b.keys(["Shift", "Tab"]);
    await b.keys(["Shift"]);
    assert.match(await focused(b), /^dialog /);
    // Escape closes it, writes nothing, and the row has the focus again.
    await press(b, "Escape");
    await waitFor(async () => !(await dialog.isExisting()), "the dialog to close on Escape");
    assert.equal(await focused(b), "row Tank_103");

    // Enter again, a new value, Enter writes it.
    await press(b, "Enter");
    await (await b.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
    await b.keys(["Control", "a"]);
    await b.keys(["Control"]);
    await b.keys([..."-7", "Enter"]);
    await waitFor(async () => (await device.send("get holding 103")) === String(65536 - 7), "-7 in the device");
    await waitForLog(b, "Write -7 (int16) to Tank_103");

    // The info dialog: opened from its button, closed with Escape, focus back on the button.
    await (await b.$('button[aria-label="Info"]')).click();
    const info = await b.$('[role="dialog"][aria-label="Application info"]');
    await info.waitForDisplayed({ timeout: 5_000 });
    assert.match(await focused(b), /^dialog /, "the focus moves into the dialog");
    await press(b, "Escape");
    await waitFor(async () => !(await info.isExisting()), "the info dialog to close on Escape");
    assert.equal(await focused(b), "button Info");
    await disconnect(b);
  });

  it("copies a cell with a double-click and opens no dialog", async () => {
    const b = current.browser;
    await (await blockTab(b, "Pump")).click();
    assert.equal(await device.send("set holding 0 4242"), "ok");
    await connectTo(b, { port: device.port, pollInterval: 200 });
    await waitForValue(b, "Pump_000", "4242");
    await (await b.$('//tbody/tr/td[5][normalize-space()="4242"]')).doubleClick();
    await waitFor(async () => (await clipboardText()) === "4242", "4242 on the clipboard");
    // Longer than a click waits for a second one (six polls of 200 ms): no dialog came.
    await morePolls(b, 6);
    assert.equal(await b.$('[role="dialog"]').isExisting(), false);
    // The custom-template dialog closes on Escape too.
    await (await b.$('//div[@aria-label="Mode"]/button[normalize-space()="Slave"]')).click();
    await (await (await rightPanel(b)).$('select[aria-label="Device template"]')).selectByVisibleText("+ New Custom...");
    const dialog = await b.$('[role="dialog"][aria-label="Custom device template"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    assert.match(await focused(b), /^dialog /, "the focus moves into the dialog");
    await b.keys("Escape");
    await waitFor(async () => !(await dialog.isExisting()), "the template dialog to close on Escape");
    await (await b.$('//div[@aria-label="Mode"]/button[normalize-space()="Master"]')).click();
    await disconnect(b);
  });
});
