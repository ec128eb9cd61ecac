// A device that goes away mid-poll, in the real window. A device that stops answering makes a write
// time out: its error shows in the status bar and once in the log. A device whose connection is gone
// shows its values as unreadable: the back end answers failed reads with empty values, not errors.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { addBlock, bottomText, connectTo, deleteAllBlocks, disconnect, statusBar, waitForLog, waitForValue, writeThroughDialog } from "./lib/master.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
let device;
after(() => {
  if (device) {
    try {
      process.kill(device.pid, "SIGCONT");
    } catch {
      // gone
    }
    device.stop();
  }
});

it("shows the write's timeout in the status bar and the log while the device hangs, and — once it is gone", async () => {
  const b = current.browser;
  device = await startDevice("serve");
  assert.equal(await device.send("set holding 5 321"), "ok");
  await deleteAllBlocks(b);
  await addBlock(b, { name: "Level", start: 5, qty: 1, type: "uint16", area: "holding" });
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Level_005", "321");

  // The device stops answering: the outstanding read runs into its 5-second deadline.
  process.kill(device.pid, "SIGSTOP");
  await waitForValue(b, "Level_005", "—", "Level_005 unreadable");
  // A write now waits for the read in flight, then times out itself.
  await writeThroughDialog(b, "Level_005", { text: "9" });
  const error = "Timeout: Write timeout for tag 'Level_005'";
  await waitFor(async () => (await statusBar(b)).includes(error), "the timeout in the status bar", 20_000);
  await waitForLog(b, error);
  await saveScreenshot(b, `${SHOTS}/quorvane-master-device-hangs.png`);
  const lines = (await bottomText(b)).split("\n").filter((l) => l.includes(error));
  assert.equal(lines.length, 1, "one error line for the one error");

  // The device is gone for good: its connection closes, reads fail at once and show — while the
  // page stays connected and keeps polling.
  process.kill(device.pid, "SIGKILL");
  await waitFor(async () => !(await statusBar(b)).includes(error), "the error cleared by the next read", 20_000);
  await waitForValue(b, "Level_005", "—");
  assert.match(await statusBar(b), /^Connected/);
  await disconnect(b);
});
