// The master workspace in the real window, driven as a user drives it, against the libmodbus device on
// 127.0.0.1: connect, values in the table that follow the device, display options, a write through the
// dialog that lands in the device, read-only rows that open no dialog, disconnect.
import assert from "node:assert/strict";
import { after, describe, it } from "node:test";
import { saveScreenshot, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import {
  addBlock,
  blockTab,
  connectTo,
  deleteAllBlocks,
  disconnect,
  float32Words,
  leftPanel,
  morePolls,
  rowCells,
  statusBar,
  waitForLog,
  waitForValue,
  writeThroughDialog,
} from "./lib/master.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

/** Sets the float32 words of `value` into the device's holding registers at `address`, in the given order. */
async function deviceFloat(device, address, value, order = "big") {
  const [hi, lo] = float32Words(value);
  const words = order === "big" ? [hi, lo] : [lo, hi];
  for (const [i, w] of words.entries()) assert.equal(await device.send(`set holding ${address + i} ${w}`), "ok");
}

const choice = async (b, group, text) => (await (await leftPanel(b)).$(`[role="group"][aria-label="${group}"]`)).$(`button=${text}`);

describe("the master's value table against a device", () => {
  let device;
  let port;
  after(() => device?.stop());

  it("connects, shows the values, follows the registers and writes the poll line", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    port = device.port;
    await deviceFloat(device, 2999, 230.5);
    await deviceFloat(device, 3001, -1.25);

    await connectTo(b, { port, pollInterval: 100 });
    assert.deepEqual(await waitForValue(b, "Voltage_2999", "230.5"), ["Voltage_2999", "2999", "0x00E6", "float32", "230.5", "Add"]);
    assert.equal((await rowCells(b, "Voltage_3001"))[4], "-1.250");
    await waitForLog(b, `Connecting to 127.0.0.1:${port}…`);
    await waitForLog(b, "Connected");
    await waitForLog(b, "Polling 18 registers (6 blocks) every 100ms");
    await waitForLog(b, "Poll #");
    assert.match(await statusBar(b), /^Connected \d+ms [\d,]+ polls$/);

    // The device's register changes; the table follows at the next polls.
    await deviceFloat(device, 2999, 120.5);
    await waitForValue(b, "Voltage_2999", "120.5");
  });

  it("changes the shown text with DEC/HEX/BIN and 1-based addresses at once", async () => {
    const b = current.browser;
    await (await choice(b, "Display format", "hex")).click();
    assert.deepEqual(await waitForValue(b, "Voltage_2999", "0x00000078"), ["Voltage_2999", "2999", "0x0078", "float32", "0x00000078", "Add"]);
    await (await choice(b, "Display format", "bin")).click();
    await waitForValue(b, "Voltage_2999", "00000000000000000000000001111000");
    await (await (await leftPanel(b)).$("label*=1-based addr")).click();
    await waitFor(async () => (await rowCells(b, "Voltage_2999"))[1] === "43000", "the one-based address 43000");
    await saveScreenshot(b, `${SHOTS}/quorvane-master-bin-onebased.png`);
    await (await (await leftPanel(b)).$("label*=1-based addr")).click();
    await (await choice(b, "Display format", "dec")).click();
    await waitForValue(b, "Voltage_2999", "120.5");
  });

  it("applies a word order from the next connect on", async () => {
    const b = current.browser;
    // Temperature holds 42.5 with its low word first: garbage in AB CD, 42.50 in CD AB. The value shown before
    // the write is not taken for it.
    await (await blockTab(b, "Temperature")).click();
    const before = await waitFor(async () => {
      const cells = await rowCells(b, "Temperature_3025");
      return cells && cells[4] !== "—" ? cells[4] : null;
    }, "Temperature before the write");
    await deviceFloat(device, 3025, 42.5, "little");
    const garbled = await waitFor(async () => {
      const cells = await rowCells(b, "Temperature_3025");
      return cells && ![before, "—", "42.50"].includes(cells[4]) ? cells[4] : null;
    }, "Temperature in AB CD");
    await (await choice(b, "Word Order", "CD AB")).click();
    // Still the same connection: still AB CD, poll after poll.
    await morePolls(b, 3);
    assert.equal((await rowCells(b, "Temperature_3025"))[4], garbled);
    await disconnect(b);
    await connectTo(b, { port, pollInterval: 100 });
    await waitForValue(b, "Temperature_3025", "42.50");
  });

  it("writes through the dialog into the device, in the connection's word order", async () => {
    const b = current.browser;
    await writeThroughDialog(b, "Temperature_3025", { text: "-7.75" });
    await waitForLog(b, "Write -7.75 (float32) to Temperature_3025");
    await waitFor(async () => (await b.$('[role="dialog"]').isExisting()) === false, "the dialog to close");
    const [hi, lo] = float32Words(-7.75);
    await waitFor(async () => (await device.send("get holding 3025")) === String(lo) && (await device.send("get holding 3026")) === String(hi), "the words in the device, low word first");
    await waitForValue(b, "Temperature_3025", "-7.750");
    await (await choice(b, "Word Order", "AB CD")).click();
  });

  it("disconnects: the status bar, the log line, the enabled form", async () => {
    const b = current.browser;
    await disconnect(b);
    await waitForLog(b, "Disconnected");
    assert.equal(await (await (await leftPanel(b)).$('//label[span="Port"]/input')).isEnabled(), true);
    assert.deepEqual(await rowCells(b, "Temperature_3025"), ["Temperature_3025", "3025", "---", "float32", "—", "Add"]);
  });
});

describe("the master against a libmodbus device", () => {
  let device;
  after(() => device?.stop());

  it("reads coils, discrete inputs and input registers, and writes a coil through the dialog", async () => {
    const b = current.browser;
    device = await startDevice("serve");
    await deleteAllBlocks(b);
    await addBlock(b, { name: "Relay", start: 0, qty: 4, type: "uint16", area: "coil" });
    await addBlock(b, { name: "Door", start: 7, qty: 1, type: "uint16", area: "discrete" });
    await addBlock(b, { name: "Flow", start: "0x10", qty: 2, type: "int16", area: "input" });
    for (const line of ["set coil 1 1", "set discrete 7 1", "set input 16 65535", "set input 17 1234"]) assert.equal(await device.send(line), "ok");

    await connectTo(b, { port: device.port, pollInterval: 100 });
    await waitForLog(b, "Polling 7 registers (3 blocks) every 100ms");
    await waitForValue(b, "Relay_001", "ON");
    assert.deepEqual(await rowCells(b, "Relay_000"), ["Relay_000", "0", "0x0000", "uint16", "OFF", "Add"]);
    await (await blockTab(b, "Flow")).click();
    assert.deepEqual(await waitForValue(b, "Flow_016", "-1"), ["Flow_016", "16", "0xFFFF", "int16", "-1", "Add"]);
    assert.equal((await rowCells(b, "Flow_017"))[4], "1234");
    await (await blockTab(b, "Door")).click();
    await waitForValue(b, "Door_007", "ON");

    // The device changes; the table follows.
    assert.equal(await device.send("set input 17 4321"), "ok");
    await (await blockTab(b, "Flow")).click();
    await waitForValue(b, "Flow_017", "4321");

    await (await blockTab(b, "Relay")).click();
    await writeThroughDialog(b, "Relay_002", { bool: true });
    await waitForLog(b, "Write true (bool) to Relay_002");
    await waitFor(async () => (await device.send("get coil 2")) === "1", "coil 2 set in the device");
    await waitForValue(b, "Relay_002", "ON");
    await saveScreenshot(b, `${SHOTS}/quorvane-master-libmodbus.png`);
  });

  it("opens no write dialog on a discrete input or an input register, by click or Enter, and says why", async () => {
    const b = current.browser;
    for (const [tab, name, note] of [
      ["Door", "Door_007", "Read-only: a discrete input cannot be written"],
      ["Flow", "Flow_016", "Read-only: an input register cannot be written"],
    ]) {
      await (await blockTab(b, tab)).click();
      const row = await b.$(`//tbody/tr[td[1][normalize-space()="${name}"]]`);
      // What the pointer's tooltip and a screen reader say of the row.
      assert.equal(await row.getAttribute("title"), note);
      assert.equal(await (await row.$("td")).getAttribute("title"), `${note} · Double-click to copy`);
      await (await row.$("td")).click();
      await b.keys(["Enter"]);
      // A click acts once the double-click time has passed: a few polls later, still no dialog.
      await morePolls(b, 6);
      assert.equal(await b.$('[role="dialog"]').isExisting(), false, `no dialog for ${name}`);
    }
    await saveScreenshot(b, `${SHOTS}/quorvane-master-read-only.png`);
    // A writable row beside them still opens it.
    await (await blockTab(b, "Relay")).click();
    await (await b.$('//tbody/tr/td[1][normalize-space()="Relay_000"]')).click();
    await (await b.$('[role="dialog"]')).waitForDisplayed({ timeout: 5_000 });
    await b.keys(["Escape"]);
    await disconnect(b);
  });
});
