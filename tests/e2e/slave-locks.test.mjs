// Locks of a playing device template in the real window, with mbpoll as the outside master on 127.0.0.1:
// a simulation holds the locks it was started with, so the lock buttons rest while it plays and say why;
// after a Pause the marks change, and the next Play holds exactly the registers marked.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { freePort, saveScreenshot, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { bottomText, chooseTemplate, mbpollRead, rightPanel, startSlave, waitForLog } from "./lib/slave.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const f32 = (x) => Math.fround(x);

/** The lock buttons of the profile view: name, pressed, enabled, tooltip, and what they draw. */
const lockButtons = (b) =>
  b.execute(() =>
    [...document.querySelectorAll("button.slave-table__lock")].map((el) => ({
      name: el.getAttribute("aria-label"),
      pressed: el.getAttribute("aria-pressed") === "true",
      enabled: !el.disabled,
      title: el.title,
      text: el.textContent,
      icon: el.querySelector("svg") !== null,
      width: el.getBoundingClientRect().width,
    })),
  );

/** Reads the float at `address` a few times, one tick apart; answers the distinct values seen. */
async function valuesOver(port, address, reads = 4) {
  const seen = new Set();
  for (let i = 0; i < reads; ++i) {
    seen.add((await mbpollRead(port, address, 1, "4:float"))[0]);
    await new Promise((r) => setTimeout(r, 600));
  }
  return [...seen];
}

/** mbpoll prints a float to six decimals: every value read is the template's initial value. */
function assertHeldAt(values, initial, what) {
  assert.ok(values.every((v) => Math.abs(v - f32(initial)) < 1e-4), `${what} reads ${values.join(", ")}`);
}

/** Waits until the float at `address` has taken `n` values: the simulation is moving it. */
async function waitForMoving(port, address, what) {
  const seen = new Set();
  await waitFor(async () => {
    seen.add((await mbpollRead(port, address, 1, "4:float"))[0]);
    return seen.size >= 3;
  }, what);
}

const current = sessionForThisFile({ env: { GTK_THEME: "Adwaita" } });

describe("locks and the playing simulation", () => {
  let b;
  let port;
  before(async () => {
    b = current.browser;
    port = await freePort();
    await startSlave(b, port);
    await chooseTemplate(b, "Schneider Electric PM5560");
    await waitForLog(b, "Loaded profile: Schneider Electric PM5560 (base 2999, 36 u16 regs)");
    await (await rightPanel(b)).$('select[aria-label="Simulation tick"]').selectByVisibleText("0.5s");
  });

  it("draws the lock marks with icons, and rests them with a reason while the simulation plays", async () => {
    await b.$("aria/Lock Voltage_L2N").click();
    await waitFor(() => b.$("aria/Unlock Voltage_L2N").isExisting(), "the lock mark");
    const resting = await lockButtons(b);
    assert.equal(resting.length, 16);
    for (const button of resting) {
      assert.ok(button.icon && button.text === "" && button.width > 8, JSON.stringify(button));
      assert.ok(button.enabled, JSON.stringify(button));
    }
    assert.deepEqual(resting.filter((x) => x.pressed).map((x) => x.name), ["Unlock Voltage_L2N"]);

    await (await rightPanel(b)).$("button=▶ Play").click();
    await waitForLog(b, "Simulation started (500ms tick)");
    await waitFor(async () => (await lockButtons(b)).every((x) => !x.enabled), "the lock buttons at rest");
    for (const button of await lockButtons(b)) {
      assert.equal(button.title, "Locks are fixed while the simulation plays: pause it to change them", button.name);
    }
    await saveScreenshot(b, `${SHOTS}/slave-locks-playing-light.png`);

    // What the column shows is what holds: the marked voltage stays, its neighbour moves.
    await waitForMoving(port, 2999, "Voltage_L1N moving");
    assertHeldAt(await valuesOver(port, 3001), 229.8, "the locked Voltage_L2N");
  });

  it("after a Pause the marks change, and the next Play holds exactly the registers marked", async () => {
    await (await rightPanel(b)).$("button=❚❚ Pause").click();
    await waitForLog(b, "Simulation paused");
    await waitFor(async () => (await lockButtons(b)).every((x) => x.enabled), "the lock buttons back");
    await b.$("aria/Unlock Voltage_L2N").click();
    await waitFor(() => b.$("aria/Lock Voltage_L2N").isExisting(), "Voltage_L2N unmarked");
    await b.$("aria/Lock Voltage_L1N").click();
    await waitFor(() => b.$("aria/Unlock Voltage_L1N").isExisting(), "Voltage_L1N marked");

    await (await rightPanel(b)).$("button=▶ Play").click();
    await (await rightPanel(b)).$("button=❚❚ Pause").waitForExist();
    await waitForMoving(port, 3001, "Voltage_L2N moving once unlocked");
    assertHeldAt(await valuesOver(port, 2999), 230.2, "the locked Voltage_L1N");
    const log = await bottomText(b);
    assert.ok(!/Lock .* failed|Unlock .* failed|Sim start failed/.test(log), log);
    await (await rightPanel(b)).$("button=❚❚ Pause").click();
    await (await rightPanel(b)).$("button=▶ Play").waitForExist();
  });
});
