// A device that refuses a block, hangs or dies, in the real window, against the libmodbus device: the user
// sees each failure and its cause within one poll (plus the 5-second deadline). A refused block shows its
// cause where its rows are; a hung device's timeout shows in the status bar and once in the log, its values
// marked as not live and no poll counted; a killed device's connection is said to be lost, the polling
// stops and Connect is offered again.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import {
  addBlock,
  blockTab,
  bottomText,
  connectTo,
  deleteAllBlocks,
  disconnect,
  panelButton,
  pollCount,
  rowCells,
  statusBar,
  trafficRows,
  waitForLog,
  waitForValue,
} from "./lib/master.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const devices = [];
after(() => {
  for (const d of devices) {
    try {
      process.kill(d.pid, "SIGCONT");
    } catch {
      // gone
    }
    d.stop();
  }
});

/** The error lines of the communication log on show that hold `text`. */
const errorLinesWith = async (b, text) => (await bottomText(b)).split("\n").filter((l) => l.includes(text));

let device;

it("marks a block the device refuses with exception 02 on its tab and rows with the cause, and polls the rest", async () => {
  const b = current.browser;
  device = await startDevice("serve");
  devices.push(device);
  for (const line of ["set holding 5 321", "refuse holding 50 1"]) assert.equal(await device.send(line), "ok");
  await deleteAllBlocks(b);
  await addBlock(b, { name: "Level", start: 5, qty: 1, type: "uint16", area: "holding" });
  await addBlock(b, { name: "Spare", start: 50, qty: 1, type: "uint16", area: "holding" });
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Level_005", "321");

  // The refused block's tab carries the cause as its tooltip; its row shows it where the value would be.
  await waitFor(async () => (await (await blockTab(b, "Spare")).getAttribute("title")) === "Not read: IllegalDataAddress", "the cause on the Spare tab");
  await (await blockTab(b, "Spare")).click();
  assert.deepEqual(await waitForValue(b, "Spare_050", "IllegalDataAddress"), ["Spare_050", "50", "---", "uint16", "IllegalDataAddress", "Add"]);
  await saveScreenshot(b, `${SHOTS}/quorvane-master-block-refused.png`);

  // The poll as a whole succeeded: counted, no error anywhere, and the good block follows the device.
  const first = await pollCount(b);
  await waitFor(async () => (await pollCount(b)) >= first + 3, "more polls");
  assert.match(await statusBar(b), /^Connected \d+ms [\d,]+ polls$/);
  assert.equal((await bottomText(b)).includes("✗"), false, "no error line");
  assert.equal(await device.send("set holding 5 322"), "ok");
  await (await blockTab(b, "Level")).click();
  await waitForValue(b, "Level_005", "322");
  await disconnect(b);
});

it("shows a hung device's timeout within one deadline, once in the log, counts no poll and marks the values not live", async () => {
  const b = current.browser;
  await deleteAllBlocks(b);
  await addBlock(b, { name: "Level", start: 5, qty: 1, type: "uint16", area: "holding" });
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Level_005", "322");

  process.kill(device.pid, "SIGSTOP");
  const error = "Timeout: no reply within 5 s (holding registers 5)";
  // One deadline, plus the poll that was on its way.
  await waitFor(async () => (await statusBar(b)).includes(error), "the timeout in the status bar", 20_000);
  await waitForLog(b, error);
  const count = await pollCount(b);
  assert.match(await statusBar(b), /^Connected/);
  // The last good value stays in view, marked as not live, with the time it was read.
  await waitFor(() => b.$('//p[@role="status"][starts-with(normalize-space(), "Not live: the last poll failed. The values shown were read at ")]').isDisplayed(), "the not-live notice");
  assert.equal((await rowCells(b, "Level_005"))[4], "322");
  await saveScreenshot(b, `${SHOTS}/quorvane-master-device-hangs.png`);

  // Two more polls go out while it hangs (the traffic view shows their requests, unanswered): the log keeps
  // its one line for the run, and the count stays.
  await (await b.$('button[role="tab"]=Traffic')).click();
  await waitFor(async () => (await trafficRows(b)).filter((r) => r[2] === "→").length >= 2, "two more requests", 20_000);
  assert.equal((await trafficRows(b)).some((r) => r[2] === "←"), false, "no reply");
  await (await b.$('button[role="tab"]=Comm Log')).click();
  assert.equal((await errorLinesWith(b, error)).length, 1, "one error line for the run of failures");
  assert.equal(await pollCount(b), count);

  // The device answers again: live values, no error, polls counted again.
  process.kill(device.pid, "SIGCONT");
  await waitFor(async () => !(await statusBar(b)).includes(error), "the error cleared by a good poll", 20_000);
  await waitFor(async () => (await pollCount(b)) > count, "polls counted again");
  await waitFor(async () => !(await b.$('//p[@role="status"][starts-with(normalize-space(), "Not live")]').isExisting()), "the notice gone");
});

it("says a killed device's connection is lost, stops polling and offers Connect again", async () => {
  const b = current.browser;
  await waitForValue(b, "Level_005", "322");
  process.kill(device.pid, "SIGKILL");
  await waitFor(async () => /^Disconnected Connection lost: /.test(await statusBar(b)), "the lost connection in the status bar", 20_000);
  const status = await statusBar(b);
  assert.match(status, /^Disconnected Connection lost: (connection closed by peer|Connection reset by peer)$/);
  const lost = status.slice("Disconnected ".length);
  await waitForLog(b, lost);
  assert.equal((await errorLinesWith(b, "Connection lost")).length, 1);
  await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 5_000 });
  assert.equal((await rowCells(b, "Level_005"))[4], "—");
  await saveScreenshot(b, `${SHOTS}/quorvane-master-device-killed.png`);

  // Connect again, to the device back on its feet (a new one: it comes back on another port).
  device = await startDevice("serve");
  devices.push(device);
  assert.equal(await device.send("set holding 5 99"), "ok");
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Level_005", "99");
  assert.match(await statusBar(b), /^Connected \d+ms [\d,]+ polls$/);
  await disconnect(b);
});
