// "Cancel connection" against a listener that never answers, in the real window: the page is disconnected
// at once and the next Connect, to a live device, goes ahead without waiting for the given-up connect (the
// system would retry that one for minutes). When the given-up connect completes later, the back end closes
// it at once and the page shows no trace of it.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { bottomText, connectTo, disconnect, leftPanel, panelButton, pollCount, statusBar, waitForLog, waitForValue } from "./lib/master.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const devices = [];
after(() => devices.forEach((d) => d.stop()));

it("cancels a connect that hangs, connects to a live device at once, and the late connect leaves no trace", async () => {
  const b = current.browser;
  const hole = await startDevice("blackhole");
  devices.push(hole);
  const device = await startDevice("serve");
  devices.push(device);
  assert.equal(await device.send("set holding 2999 17096"), "ok"); // 0x42C8: float32 100 with 0x0000

  await connectTo(b, { port: hole.port, pollInterval: 100 });
  const connecting = await panelButton(b, "Connecting…");
  await connecting.waitForDisplayed({ timeout: 5_000 });
  assert.equal(await connecting.isEnabled(), false);
  await saveScreenshot(b, `${SHOTS}/quorvane-master-connecting.png`);

  await (await (await leftPanel(b)).$('button[aria-label="Cancel connection"]')).click();
  await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 2_000 });
  assert.match(await statusBar(b), /^Disconnected/);
  await waitForLog(b, "Connection cancelled");

  // The listener still holds the given-up connect unanswered; the new one goes ahead regardless.
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitFor(async () => /^Connected/.test(await statusBar(b)), "Connected in the status bar");
  await waitForValue(b, "Voltage_2999", "100");

  // Let the hanging connect through: the system's next SYN retry completes it in the back end, which
  // closes it at once as given up. The page stays on the live device, with no error and no line about it.
  assert.equal(await hole.send("open"), "ok");
  assert.equal(await hole.next(), "accepted");
  assert.equal(await hole.next(), "closed");
  const first = await pollCount(b);
  await waitFor(async () => (await pollCount(b)) >= first + 3, "more polls of the live device");
  assert.match(await statusBar(b), /^Connected \d+ms [\d,]+ polls$/);
  assert.equal((await bottomText(b)).includes("✗"), false, "no error line");
  await disconnect(b);
});
