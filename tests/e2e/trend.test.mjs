// The trend chart in the real window against the program's own slave: a trended tag draws its line
// (screenshots in both themes), the view follows the live data until the user scrolls it away and then stays
// where the user put it while polls go on, and switching the window from 5m to 30s drops the older points at once.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freePort, freshDataDirs, invoke, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";
import { connectTo, float32Words, panelButton, rowCells, waitForValue } from "./lib/master.mjs";
import { BLUE, RED, extent, lineRows, lineShape } from "./lib/trend.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const DARK_DESKTOP = { GTK_THEME: "Adwaita:dark" };
const LIGHT_DESKTOP = { GTK_THEME: "Adwaita" };

/** One session per describe block: each stays well inside the harness's time limit. */
function sessionFor(env) {
  const dirs = freshDataDirs();
  const s = { browser: null };
  before(async () => {
    s.session = await startSession(dirs, { env });
    s.browser = s.session.browser;
  });
  after(async () => {
    await s.session?.close();
    dirs.remove();
  });
  return s;
}

async function slaveFloat(b, address, value) {
  const [hi, lo] = float32Words(value);
  await invoke(b, "slave_write_register", { address, value: hi });
  await invoke(b, "slave_write_register", { address: address + 1, value: lo });
}

/**
 * Keeps a register of the slave changing every `ms` in the page (setting up the peer, not the page):
 * a row that changes makes every trended tag take a sample.
 */
function tickRegister(b, address, ms) {
  return b.execute(
    (address, ms) => {
      let n = 1;
      window.__e2eTicker = setInterval(() => window.__QUORVANE_INTERNALS__.invoke("slave_write_register", { address, value: n++ & 0x3fff }), ms);
    },
    address,
    ms,
  );
}
const stopTicking = (b) => b.execute(() => clearInterval(window.__e2eTicker));

async function startSlaveAndConnect(b) {
  const port = await freePort();
  assert.deepEqual(await invoke(b, "slave_start", { config: { port, unit_id: 1, register_count: 4000, bind_addr: "127.0.0.1" } }), { ok: null });
  await slaveFloat(b, 2999, 230.5);
  await connectTo(b, { port, pollInterval: 100 });
  await waitForValue(b, "Voltage_2999", "230.5");
}

const chartButton = (b, name) => b.$(`button[aria-label="${name}"]`);
const trendTab = (b) => b.$('//button[@role="tab"][starts-with(normalize-space(), "Trend")]');
const settle = (ms = 500) => new Promise((r) => setTimeout(r, ms));

/** Presses the form's "Disconnect" and waits for "Connect" to come back. */
async function disconnect(b) {
  await (await panelButton(b, "Disconnect")).click();
  await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 10_000 });
}

for (const [theme, env] of [
  ["dark", DARK_DESKTOP],
  ["light", LIGHT_DESKTOP],
]) {
  describe(`a trended tag in the ${theme} theme`, () => {
    const s = sessionFor(env);

    it("draws one line per trended tag in its palette colour, with legend chips, and follows until scrolled away", async () => {
      const b = s.browser;
      await waitFor(async () => (await b.execute(() => document.documentElement.getAttribute("data-theme"))) === theme, `the ${theme} theme`);
      await startSlaveAndConnect(b);
      await (await chartButton(b, "Add Voltage_2999 to chart")).click();
      await (await chartButton(b, "Add Voltage_3001 to chart")).click();
      await waitFor(async () => (await (await trendTab(b)).getText()).toUpperCase() === "TREND (2)", "the tab's count");
      assert.equal(await (await chartButton(b, "Remove Voltage_2999 from chart")).getText(), "Remove");
      await (await trendTab(b)).click();
      await waitFor(() => b.$('[role="img"][aria-label="Trend chart showing live data"]').isDisplayed(), "the chart");

      // A ramp on Voltage_2999 and a ticking Voltage_3001, for a few seconds.
      await tickRegister(b, 3001, 150);
      for (let i = 0; i < 12; i++) {
        await slaveFloat(b, 2999, 230 + 10 * Math.sin(i / 2));
        await settle(350);
      }
      const blue = await waitFor(async () => {
        const r = await lineRows(b, BLUE);
        return extent(r) > 10 ? r : null;
      }, "the first tag's line, rising and falling");
      assert.ok((await lineRows(b, RED)).length > 0, "the second tag's line in red");
      // Read in one go: the chips are redrawn at every sample.
      const legend = await b.execute(() => [...document.querySelectorAll(".trend__chip")].map((c) => c.textContent));
      assert.deepEqual(legend, ["Voltage_2999×", "Voltage_3001×"]);
      assert.equal(await (await b.$("button=1m")).getAttribute("aria-pressed"), "true");
      await settle();
      await saveScreenshot(b, `${SHOTS}/quorvane-trend-${theme}.png`);

      // Following: polls keep coming and no Reset shows. One drag to the right across most of the chart, in
      // small steps as a hand moves, scrolls back in time; then the pointer goes up to the tab strip. A fitted
      // view holds the bars and 12 positions more, so the drag carries the newest bar out of view only once
      // there are several seconds of bars: a few more come first.
      assert.equal(await (await chartButton(b, "Reset chart view to follow live data")).isExisting(), false);
      await settle(2_000);
      const chart = await b.$('[role="img"][aria-label="Trend chart showing live data"]');
      const size = await chart.getSize();
      const following = await lineShape(b, BLUE);
      const drag = b.action("pointer", { parameters: { pointerType: "mouse" } }).move({ origin: chart, x: -Math.round(size.width * 0.45), y: 0 }).down();
      for (let k = 1; k <= 12; k++) drag.move({ origin: chart, x: -Math.round(size.width * 0.45) + Math.round(size.width * 0.065 * k), y: 0, duration: 30 });
      await drag.up().move({ origin: await trendTab(b), x: 0, y: 0 }).perform();
      const reset = await chartButton(b, "Reset chart view to follow live data");
      await reset.waitForDisplayed({ timeout: 5_000 });
      await saveScreenshot(b, `${SHOTS}/quorvane-trend-dragged-${theme}.png`);
      const dragged = await lineShape(b, BLUE);
      assert.notDeepEqual(dragged, following, "the drag moved the view");

      // The view stays where the user put it while polls go on and new seconds come: the same stretch of the
      // line at the same place, and "Reset" on show, over some twenty refreshes.
      const ticking = (await rowCells(b, "Voltage_3001"))[4];
      for (const until = Date.now() + 3_000; Date.now() < until; ) {
        await settle(150);
        assert.ok(await chartButton(b, "Reset chart view to follow live data").isDisplayed(), "Reset stays while the view is away from the live data");
        assert.deepEqual(await lineShape(b, BLUE), dragged, "the view stays where the user put it");
      }
      assert.notEqual((await rowCells(b, "Voltage_3001"))[4], ticking, "polls went on meanwhile");
      await reset.click();
      await waitFor(async () => !(await chartButton(b, "Reset chart view to follow live data").isExisting()), "following again");

      // The legend's × removes a tag; its line goes.
      await (await chartButton(b, "Remove Voltage_3001 from trend")).click();
      await waitFor(async () => (await lineRows(b, RED)).length === 0, "the second line to go");
      await stopTicking(b);
      await disconnect(b);
      await invoke(b, "slave_stop");
    });
  });
}

describe("the window buttons", () => {
  const s = sessionFor(DARK_DESKTOP);

  it("switching from 5m to 30s drops the points older than 30 s at once, and 5m does not bring them back", async () => {
    const b = s.browser;
    await startSlaveAndConnect(b);
    await (await chartButton(b, "Add Voltage_2999 to chart")).click();
    await (await trendTab(b)).click();
    await (await b.$("button=5m")).click();
    await tickRegister(b, 3001, 250);
    // A step: high for a second, then low for good. At 5m both levels show.
    await slaveFloat(b, 2999, 500);
    await settle(1000);
    await slaveFloat(b, 2999, 100);
    const lowSince = Date.now();
    await settle(1000);
    const step = extent(await lineRows(b, BLUE));
    assert.ok(step > 40, `a step at 5m spans ${step} pixel rows`);
    // Once the step is older than 30 s + 5 s of retention, 30s shows the low level alone (a flat line).
    await settle(36_000 - (Date.now() - lowSince));
    assert.ok(extent(await lineRows(b, BLUE)) > 40, "5m still shows the step");
    await (await b.$("button=30s")).click();
    assert.equal(await (await b.$("button=30s")).getAttribute("aria-pressed"), "true");
    let flat = null;
    await waitFor(async () => (flat = extent(await lineRows(b, BLUE))) > 0 && flat <= 6, "a flat line at 30s", 3_000).catch(async (e) => {
      await saveScreenshot(b, `${SHOTS}/quorvane-trend-30s-failed.png`);
      throw new Error(`${e.message}: the line spans ${flat} pixel rows`);
    });
    await settle();
    await saveScreenshot(b, `${SHOTS}/quorvane-trend-30s.png`);
    await (await b.$("button=5m")).click();
    await settle(800);
    const back = extent(await lineRows(b, BLUE));
    assert.ok(back > 0 && back <= 6, `the retention of 30s dropped the step for good (the line spans ${back} rows)`);
    await stopTicking(b);
    await disconnect(b);
  });
});
