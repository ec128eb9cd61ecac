// Answers that come late, through the real window: a connect that the system holds (a listener that never
// answers) while the page stays quiet for longer than the web engine keeps the script context it reads the
// page's messages in (it lets it go after ten seconds without use), then given up by the user, or left behind by a
// reload of the page, and answered at last. The program stays up through every round, and afterwards the page
// still connects to a device, shows its value and disconnects.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { connectTo, disconnect, float32Words, leftPanel, panelButton, statusBar, waitForValue } from "./lib/master.mjs";

const ROUNDS = Number(process.env.QUORVANE_LATE_ROUNDS ?? 3);
// Longer than the engine keeps an unused context: the answer then comes after the context it was asked in.
const QUIET_MS = 11_500;

const current = sessionForThisFile({ limitMs: ROUNDS * 2 * 60_000 });
const devices = [];
let device;
before(async () => {
  device = await startDevice("serve");
  devices.push(device);
});
after(() => devices.forEach((d) => d.stop()));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function programAlive() {
  try {
    process.kill(current.session.programPid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Presses Connect against a listener that never answers, and lets the page stay quiet meanwhile. */
async function holdAConnect(b) {
  const hole = await startDevice("blackhole");
  devices.push(hole);
  await connectTo(b, { port: hole.port, pollInterval: 100 });
  await (await panelButton(b, "Connecting…")).waitForDisplayed({ timeout: 5_000 });
  await sleep(QUIET_MS);
  return hole;
}

/** Lets the held connect through: the system's next retry completes it, and its answer comes back late. */
async function answerTheHeldConnect(hole) {
  assert.equal(await hole.send("open"), "ok");
  assert.equal(await hole.next(), "accepted");
}

/** After the late answer: the page settles, connects to the device, shows its value and disconnects. */
async function pageStillWorks(b, round) {
  const button = await waitFor(async () => {
    for (const text of ["Connect", "Disconnect"]) {
      const found = await panelButton(b, text);
      if (await found.isExisting()) return { text, found };
    }
    return null;
  }, "the connection panel's Connect or Disconnect");
  if (button.text === "Disconnect") await disconnect(b);
  const value = 100 + round;
  const [hi, lo] = float32Words(value);
  assert.equal(await device.send(`set holding 2999 ${hi}`), "ok");
  assert.equal(await device.send(`set holding 3000 ${lo}`), "ok");
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Voltage_2999", String(value));
  await waitFor(async () => /^Connected/.test(await statusBar(b)), "Connected in the status bar");
  await disconnect(b);
}

it("a connect given up and answered late, after the user's next connect, again and again", async () => {
  const b = current.browser;
  for (let round = 0; round < ROUNDS; round++) {
    const hole = await holdAConnect(b);
    await (await (await leftPanel(b)).$('button[aria-label="Cancel connection"]')).click();
    await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 5_000 });
    // The user connects to the device while the given-up connect is still held.
    await connectTo(b, { port: device.port, pollInterval: 100 });
    await answerTheHeldConnect(hole);
    await pageStillWorks(b, round);
    assert.ok(programAlive(), `round ${round}: the program is gone`);
    hole.stop();
  }
});

it("a connect answered after the page was reloaded, again and again", async () => {
  const b = current.browser;
  for (let round = 0; round < ROUNDS; round++) {
    const hole = await holdAConnect(b);
    await b.refresh();
    await (await panelButton(b, "Connect")).waitForDisplayed({ timeout: 10_000 });
    await answerTheHeldConnect(hole);
    await pageStillWorks(b, round);
    assert.ok(programAlive(), `round ${round}: the program is gone`);
    hole.stop();
  }
});
