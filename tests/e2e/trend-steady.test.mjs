// A value that holds steady keeps its trend line: every successful read is a sample, whether or not a
// value changed, so 40 s after it was added a constant tag is still drawn in the 30s window (the window
// has long passed its first point). Against the libmodbus device, in the real window.
import assert from "node:assert/strict";
// Over 40 s of one session: more than the harness's default limit.
process.env.QUORVANE_SESSION_LIMIT_MS ??= "150000";
const { after, describe, it } = await import("node:test");
const { saveScreenshot, sessionForThisFile, startDevice, waitFor } = await import("./lib/harness.mjs");
const { addBlock, connectTo, deleteAllBlocks, disconnect, float32Words, waitForValue } = await import("./lib/master.mjs");
const { BLUE, extent, lineRows } = await import("./lib/trend.mjs");

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const current = sessionForThisFile();

describe("a steady value in the trend", () => {
  let device;
  after(() => device?.stop());

  it("is still drawn 40 s after it was added, in the 30s window, as a flat line", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    await deleteAllBlocks(b);
    await addBlock(b, { name: "Setpoint", start: 10, qty: 1, type: "float32", area: "holding" });
    const [hi, lo] = float32Words(42.5);
    await device.send(`set holding 10 ${hi}`);
    await device.send(`set holding 11 ${lo}`);
    await connectTo(b, { port: device.port, pollInterval: 250 });
    await waitForValue(b, "Setpoint_010", "42.50");
    await (await b.$('button[aria-label="Add Setpoint_010 to chart"]')).click();
    const added = Date.now();
    await (await b.$('//button[@role="tab"][starts-with(normalize-space(), "Trend")]')).click();
    await (await b.$("button=30s")).click();
    await waitFor(async () => (await lineRows(b, BLUE)).length > 0, "the line");

    // The value never changes; 40 s on, the window's 30 s lie wholly after the tag was added.
    await new Promise((r) => setTimeout(r, Math.max(0, 40_000 - (Date.now() - added))));
    const rows = await waitFor(async () => {
      const r = await lineRows(b, BLUE);
      return r.length > 0 ? r : null;
    }, "the steady line after 40 s", 5_000).catch(async (e) => {
      await saveScreenshot(b, `${SHOTS}/quorvane-trend-steady-failed.png`);
      throw e;
    });
    assert.ok(extent(rows) <= 6, `a flat line (it spans ${extent(rows)} pixel rows)`);
    await saveScreenshot(b, `${SHOTS}/quorvane-trend-steady.png`);
    await disconnect(b);
  });
});
