// A big read block in the real window against the libmodbus device: the value table draws only the rows
// in view, however many the block has, and still scrolls to its end, sorts and writes.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, connectTo, deleteAllBlocks, disconnect, retype, rowCells, waitForLog, waitForValue } from "./lib/master.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const current = sessionForThisFile();
const ROWS = 8000;

/** How many body rows the page holds (read only). */
const drawnRows = (b) => b.execute(() => document.querySelectorAll("tbody tr[data-position], tbody tr").length);

describe(`a block of ${ROWS} registers`, () => {
  let device;
  after(() => device?.stop());

  it("draws a screenful of rows, reaches the last with End, sorts by value and writes", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    await deleteAllBlocks(b);
    await addBlock(b, { name: "Big", start: 0, qty: ROWS, type: "uint16", area: "holding" });
    for (const [a, v] of [[0, 11], [4000, 777], [ROWS - 1, 42]]) assert.equal(await device.send(`set holding ${a} ${v}`), "ok");
    await connectTo(b, { port: device.port, pollInterval: 500 });
    await waitForLog(b, `Polling ${ROWS} registers (1 blocks) every 500ms`);
    await waitForValue(b, "Big_000", "11");
    const drawn = await drawnRows(b);
    assert.ok(drawn < 200, `the page holds ${drawn} rows of ${ROWS}`);

    // End on the current row goes to the last row, which is drawn then, and the drawn rows stay few.
    await (await b.$('//tbody/tr/td[1][normalize-space()="Big_000"]')).click();
    await waitFor(async () => (await b.$('[role="dialog"]').isExisting()), "the write dialog of the clicked row");
    await b.keys("Escape");
    await b.keys("End");
    await waitForValue(b, `Big_${ROWS - 1}`, "42");
    assert.ok((await drawnRows(b)) < 200);
    await saveScreenshot(b, `${SHOTS}/quorvane-big-block-end.png`);

    // Sorted by value, descending: the largest first, from the whole block.
    const valueHeader = await b.$('//th/button[starts-with(normalize-space(), "Value")]');
    await valueHeader.click();
    await valueHeader.click();
    // The view stays at the end; Tab from the header to the rows and Home go to the top.
    await b.keys("Tab");
    await b.keys("Tab");
    await b.keys("Home");
    await waitFor(async () => (await b.execute(() => document.querySelector('tbody tr[data-position="0"]')?.cells[0].textContent)) === "Big_4000", "Big_4000 on top");
    await (await b.$('//tbody/tr/td[1][normalize-space()="Big_4000"]')).click();
    const dialog = await b.$('[role="dialog"]');
    await dialog.waitForDisplayed({ timeout: 5_000 });
    const field = await dialog.$("input");
    assert.equal(await field.getValue(), "777");
    await retype(b, field, "778");
    await (await dialog.$("button=Write")).click();
    await waitFor(async () => (await device.send("get holding 4000")) === "778", "778 in the device").catch(async (e) => {
      await saveScreenshot(b, `${SHOTS}/quorvane-big-block-failed.png`);
      throw e;
    });
    await waitForValue(b, "Big_4000", "778");
    assert.deepEqual((await rowCells(b, "Big_4000")).slice(0, 4), ["Big_4000", "4000", "0x030A", "uint16"]);
    await disconnect(b);
  });
});
