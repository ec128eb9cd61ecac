// "Cancel connection" against a listener that never answers, in the real window: the page is
// disconnected at once, and when the given-up connect completes later in the back end, the page
// closes that connection, so a later connect is the one that stays.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { connectTo, disconnect, leftPanel, panelButton, statusBar, waitForLog, waitForValue } from "./lib/master.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const devices = [];
after(() => devices.forEach((d) => d.stop()));

it("cancels a connect that hangs, closes its late connection, and connects anew afterwards", async () => {
  const b = current.browser;
  const hole = await startDevice("blackhole");
  devices.push(hole);

  await connectTo(b, { port: hole.port, pollInterval: 100 });
  const connecting = await panelButton(b, "Connecting…");
  await connecting.waitForDisplayed({ timeout: 5_000 });
  assert.equal(await connecting.isEnabled(), false);
  await saveScreenshot(b, `${SHOTS}/quorvane-master-connecting.png`);
  // Still hanging a moment later: the listener never answers.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await connecting.isExisting(), true);

  await (await (await leftPanel(b)).$('button[aria-label="Cancel connection"]')).click();
  await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 2_000 });
  assert.match(await statusBar(b), /^Disconnected/);
  await waitForLog(b, "Connection cancelled");

  // Let the hanging connect through: the system's next SYN retry completes it in the back end,
  // and the page closes it at once.
  assert.equal(await hole.send("open"), "ok");
  assert.equal(await hole.next(), "accepted");
  assert.equal(await hole.next(), "closed");
  assert.match(await statusBar(b), /^Disconnected/);
  assert.equal(await (await panelButton(b, "Connect")).isExisting(), true);

  // A new connect to a real device is the one that stays connected and polls.
  const device = await startDevice("serve");
  devices.push(device);
  assert.equal(await device.send("set holding 2999 17096"), "ok"); // 0x42C8: float32 100 with 0x0000
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Voltage_2999", "100");
  await waitFor(async () => /^Connected/.test(await statusBar(b)), "Connected in the status bar");
  const polls = async () => Number(/([\d,]+) polls/.exec(await statusBar(b))[1].replace(/,/g, ""));
  const first = await polls();
  await waitFor(async () => (await polls()) >= first + 3, "more polls");
  await disconnect(b);
});
