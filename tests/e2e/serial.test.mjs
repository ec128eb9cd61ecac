// The serial (Modbus RTU) forms in the real window. This back end has no serial commands: each form
// shows its error line with the bridge's unknown-command text and leaves its state as it was.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { saveScreenshot, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { bottomText, leftPanel, statusBar, waitForLog } from "./lib/master.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const current = sessionForThisFile();

const serialForm = async (b) => (await leftPanel(b)).$('section[aria-label="Serial Port"]');
const formButton = async (b, text) => (await serialForm(b)).$(`button=${text}`);
const portField = async (b) => (await serialForm(b)).$("#rtu-port");
const logCount = async (b, text) => (await bottomText(b)).split(text).length - 1;

describe("the master's serial form", () => {
  it("shows the form on RTU with an empty port list", async () => {
    const b = current.browser;
    await (await leftPanel(b)).$('[aria-label="Transport"]').$("button=RTU").click();
    await (await serialForm(b)).waitForDisplayed();
    const port = await portField(b);
    assert.equal(await port.getTagName(), "select");
    assert.deepEqual(await port.$$("option").map((o) => o.getText()), ["Select port…"]);
    assert.equal(await (await formButton(b, "Auto")).isEnabled(), false, "Auto needs a port");
  });

  it("sets Unit ID, Timeout (ms) and Poll (ms) on one line each, their fields level", async () => {
    const b = current.browser;
    const boxes = await b.execute(() =>
      ["rtu-unit", "rtu-timeout", "rtu-poll"].map((id) => {
        const field = document.getElementById(id).getBoundingClientRect();
        const label = document.querySelector(`label[for="${id}"]`);
        const lineHeight = parseFloat(getComputedStyle(label).lineHeight) || label.getClientRects()[0].height;
        return { id, top: field.top, labelLines: Math.round(label.getBoundingClientRect().height / lineHeight), label: label.textContent };
      }),
    );
    assert.deepEqual(boxes.map((x) => x.label), ["Unit ID", "Timeout (ms)", "Poll (ms)"]);
    assert.deepEqual(boxes.map((x) => x.labelLines), [1, 1, 1], JSON.stringify(boxes));
    assert.deepEqual(boxes.map((x) => Math.round(x.top)), boxes.map(() => Math.round(boxes[0].top)), JSON.stringify(boxes));
    await saveScreenshot(b, `${SHOTS}/serial-form-timing.png`);
  });

  it("refuses Connect RTU without a port and sends nothing", async () => {
    const b = current.browser;
    await (await formButton(b, "Connect RTU")).click();
    await waitForLog(b, "No serial port selected");
    assert.equal(await logCount(b, "Connecting RTU"), 0);
    assert.ok((await statusBar(b)).startsWith("Disconnected"));
  });

  it("switching to a typed port empties it; a virtual connect is refused and the form stays as it was", async () => {
    const b = current.browser;
    await (await serialForm(b)).$('button[aria-label="Enter path manually (e.g. virtual PTY)"]').click();
    const typed = await portField(b);
    assert.equal(await typed.getAttribute("placeholder"), "/dev/ttys087");
    await typed.setValue("/dev/ttyV0");
    await (await formButton(b, "Connect RTU")).click();
    await waitForLog(b, "Connecting virtual RTU /dev/ttyV0…");
    await waitForLog(b, "RTU connect failed: Command connect_rtu_virtual not found");
    assert.equal(await (await portField(b)).getValue(), "/dev/ttyV0");
    assert.ok(await (await formButton(b, "Connect RTU")).isDisplayed());
    assert.ok((await statusBar(b)).startsWith("Disconnected"));
    await saveScreenshot(b, `${SHOTS}/serial-form-dark.png`);
    // Back to the list and to a typed path again: the path is gone each time.
    await (await serialForm(b)).$('button[aria-label="Switch to dropdown"]').click();
    assert.equal(await (await portField(b)).getValue(), "");
    await (await serialForm(b)).$('button[aria-label="Enter path manually (e.g. virtual PTY)"]').click();
    assert.equal(await (await portField(b)).getValue(), "");
    await (await serialForm(b)).$('button[aria-label="Switch to dropdown"]').click();
  });

  it("takes a custom baud rate and goes back to the presets", async () => {
    const b = current.browser;
    await (await serialForm(b)).$("#rtu-baud").selectByVisibleText("Custom…");
    // The engine delivers the pick a moment later; the field then takes the list's place.
    const baud = async () => (await serialForm(b)).$("#rtu-baud");
    await waitFor(async () => (await (await baud()).getTagName()) === "input", "the custom baud field");
    const custom = await baud();
    assert.equal(await custom.getAttribute("placeholder"), "Custom baud");
    assert.equal(await custom.getValue(), "");
    await custom.setValue("9600");
    await waitFor(async () => (await (await baud()).getTagName()) === "select", "the preset list back");
    assert.equal(await (await baud()).getValue(), "9600");
  });

  it("is refused by the back end with the text of an unknown command, every attempt", async () => {
    const b = current.browser;
    const before = await logCount(b, "RTU connect failed:");
    await (await serialForm(b)).$('button[aria-label="Enter path manually (e.g. virtual PTY)"]').click();
    await (await portField(b)).setValue("/dev/ttyV1");
    for (let i = 1; i <= 2; ++i) {
      await (await formButton(b, "Connect RTU")).click();
      await waitFor(async () => (await logCount(b, "RTU connect failed: Command connect_rtu_virtual not found")) >= before + i, `refusal ${i}`);
    }
    assert.ok((await statusBar(b)).startsWith("Disconnected"));
  });
});

// Waits for the slave panel (SlavePanel with its "Slave transport" switch), which is not in the window yet.
describe("the slave's serial form", () => {
  const slaveForm = async (b) => (await leftPanel(b)).$('section[aria-label="Slave RTU"]');
  const startButton = async (b) => (await leftPanel(b)).$("button=Start Server");

  it("offers only the virtual port and Select port...", async () => {
    const b = current.browser;
    await (await leftPanel(b)).$('[aria-label="Mode"]').$("button=Slave").click();
    await (await leftPanel(b)).$('[aria-label="Slave transport"]').$("button=RTU").click();
    await (await slaveForm(b)).waitForDisplayed();
    const list = await (await slaveForm(b)).$("#slave-rtu-port");
    assert.deepEqual(await list.$$("option").map((o) => o.getText()), ["Virtual Port (PTY)", "Select port..."]);
    await saveScreenshot(b, `${SHOTS}/slave-serial-form-dark.png`);
  });

  it("refuses a start without a port, and a start on the virtual port, and stays stopped", async () => {
    const b = current.browser;
    await (await startButton(b)).click();
    await waitForLog(b, "No serial port selected");
    assert.equal(await logCount(b, "Virtual RTU slave started"), 0);
    await (await slaveForm(b)).$("#slave-rtu-port").selectByVisibleText("Virtual Port (PTY)");
    await (await startButton(b)).click();
    await waitForLog(b, "Slave start failed: Command slave_start_rtu_virtual not found");
    assert.ok(await (await startButton(b)).isDisplayed(), "the slave stays stopped");
    assert.equal(await (await slaveForm(b)).$("#slave-rtu-port").isEnabled(), true);
    assert.equal(await (await leftPanel(b)).$('[aria-label="Mode"]').$("button=Slave").isExisting(), true, "no running mark");
  });
});
