// The slave workspace and its device templates in the real window, driven as a user drives it, with
// mbpoll and a polling libmodbus master (modbus_poller) as the outside masters on 127.0.0.1.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freePort, freshDataDirs, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";
import {
  chooseTemplate,
  dataArea,
  leftPanel,
  mbpollRead,
  mbpollWrite,
  profileRow,
  retype,
  rightPanel,
  slaveField,
  startPoller,
  startSlave,
  waitForLog,
} from "./lib/slave.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const DARK_DESKTOP = { GTK_THEME: "Adwaita:dark" };
const LIGHT_DESKTOP = { GTK_THEME: "Adwaita" };

/** The single-precision value of a number, as the slave's registers hold it. */
const f32 = (x) => Math.fround(x);

describe("the slave workspace with an outside master", () => {
  const dirs = freshDataDirs();
  let s;
  let b;
  let port;
  before(async () => {
    port = await freePort();
    s = await startSession(dirs, { env: DARK_DESKTOP });
    b = s.browser;
    await waitFor(() => b.$("header").$("span=Quorvane").isDisplayed(), "the title bar");
  });
  after(async () => {
    await s?.close();
    dirs.remove();
  });

  it("starts the slave; a register mbpoll writes shows in the table and the log", async () => {
    await startSlave(b, port);
    await waitFor(async () => (await (await dataArea(b)).getText()).includes("Registers 0-49 of 100"), "the register table");
    await waitForLog(b, `Slave TCP server started on port ${port} (100 registers)`);
    assert.equal(await (await leftPanel(b)).$("button=Slave ●").isExisting(), true);
    assert.equal(await (await slaveField(b, "TCP Port")).isEnabled(), false);

    // The first refresh has no earlier list to compare with: write after it.
    await new Promise((r) => setTimeout(r, 1000));
    await mbpollWrite(port, 7, 4242);
    const cell = await b.$("aria/Register 7");
    await waitFor(async () => (await cell.getValue()) === "4242", "register 7 = 4242 in the table");
    assert.ok((await (await dataArea(b)).getText()).includes("0x1092"));
    await waitForLog(b, "Reg 7 changed: 0 -> 4242 (0x1092)");
    await saveScreenshot(b, `${SHOTS}/slave-registers-dark.png`);
  });

  it("a value typed into a register's cell is what mbpoll reads", async () => {
    const cell = await b.$("aria/Register 12");
    await retype(b, cell, "31337");
    await waitForLog(b, "Local write reg 12 = 31337 (0x7A69)");
    assert.deepEqual(await mbpollRead(port, 12), [31337]);
    await cell.addValue("9"); // 313379 is no register value: nothing is written, the cell shows 31337 again
    await waitFor(async () => (await cell.getValue()) === "31337", "the stored value back in the cell");
    assert.deepEqual(await mbpollRead(port, 12), [31337]);
  });

  it("choosing PM5560 while an outside master polls restarts the slave with 3035 registers; the master, reconnecting, reads 230.2", async () => {
    // A SCADA polls the template's first value, which the 100-register bank does not hold: exception 02, and the
    // connection stays.
    const scada = startPoller(port, 2999, 2, 100);
    try {
      const { index: polling } = await scada.waitForEvent((e) => e.exception === "Illegal data address", "exception 02 from the 100-register bank");
      await chooseTemplate(b, "Schneider Electric PM5560");
      await waitForLog(b, "Slave restarted with 3035 registers for profile");
      await waitForLog(b, "Loaded profile: Schneider Electric PM5560 (base 2999, 36 u16 regs)");
      // The restart closed its connection as a device's restart does; it connected again and reads the template.
      const { index: lost } = await scada.waitForEvent((e) => e.error !== undefined, "connection closed by the restart", polling);
      const { index: again } = await scada.waitForEvent((e) => e.connected, "next connection", lost);
      await scada.waitForEvent((e) => e.read?.[0] === 0x4366 && e.read?.[1] === 0x3333, "230.2 as its two words", again);
    } finally {
      scada.stop();
    }
    await waitFor(async () => (await (await dataArea(b)).getText()).includes("Profile range: 2999-3034 (36 regs)"), "the profile view");
    await waitFor(async () => (await profileRow(b, "Voltage_L1N"))?.[5] === "230.2 V", "Voltage_L1N decoded as 230.2 V");
    assert.deepEqual((await profileRow(b, "Voltage_L1N")).slice(1, 5), ["2999", "4366 3333", "17254, 13107", "Float32 BE"]);
    assert.equal(await (await slaveField(b, "Registers")).getValue(), "3035");
    assert.deepEqual(await mbpollRead(port, 2999, 2), [0x4366, 0x3333]);
    assert.deepEqual(await mbpollRead(port, 3031, 4), [0, 0, 0, 2451]); // Energy_Export ends the bank

    await assert.rejects(mbpollRead(port, 3035));
    const about = await (await rightPanel(b)).getText();
    assert.ok(about.includes("Base address: 2999 | 16 params, 36 u16 regs"), about);
  });

  it("Play moves the values mbpoll reads; a register locked before Play holds its value", async () => {
    const lock = await b.$("aria/Lock Voltage_L2N");
    await lock.click();
    await waitFor(() => b.$("aria/Unlock Voltage_L2N").isExisting(), "the lock mark");
    await (await rightPanel(b)).$('select[aria-label="Simulation tick"]').selectByVisibleText("0.5s");
    await (await rightPanel(b)).$("button=▶ Play").click();
    await waitForLog(b, "Simulation started (500ms tick)");
    assert.ok(await (await rightPanel(b)).$("button=❚❚ Pause").isExisting());

    const seen = new Set();
    await waitFor(async () => {
      const [l1] = await mbpollRead(port, 2999, 1, "4:float");
      assert.ok(l1 >= 0 && l1 <= 347, `Voltage_L1N ${l1} in its range`);
      seen.add(l1);
      return seen.size >= 3;
    }, "Voltage_L1N moving as mbpoll reads it");
    const [counter] = await mbpollRead(port, 3027, 4);
    assert.ok(counter === 0, "the energy counter's top word");
    for (let i = 0; i < 3; ++i) {
      const [l2] = await mbpollRead(port, 3001, 1, "4:float");
      assert.ok(Math.abs(l2 - f32(229.8)) < 1e-4, `the locked Voltage_L2N reads ${l2}`);
      assert.equal((await profileRow(b, "Voltage_L2N"))[5], "229.8 V");
      await new Promise((r) => setTimeout(r, 600));
    }
    await saveScreenshot(b, `${SHOTS}/slave-template-dark.png`);
    // The live list follows the simulation; counters are grouped as the user's locale groups.
    const live = await (await rightPanel(b)).$$('section[aria-label="Live Values"] li').map((li) => li.getProperty("textContent"));
    assert.equal(live.length, 16);
    assert.equal(live[1], "Voltage_L2N229.8 V");
    assert.match(live[14], /^Energy_Import1[,.\u00a0\u202f]?587[,.\u00a0\u202f]?3\d\d kWh$/);

    await (await rightPanel(b)).$("button=❚❚ Pause").click();
    await waitForLog(b, "Simulation paused");
  });

  it("Stop Server stops the slave and closes an outside master's connection; the template stays for the next start", async () => {
    const scada = startPoller(port, 3031, 4, 100);
    try {
      const { index: reading } = await scada.waitForEvent((e) => e.read !== undefined, "a read of Energy_Export");
      await (await leftPanel(b)).$("button=Stop Server").click();
      await waitForLog(b, "Slave server stopped");
      // Its connection was closed by the stop, and no slave takes it back.
      const { index: lost } = await scada.waitForEvent((e) => e.error !== undefined, "connection closed by the stop", reading + 1);
      await scada.waitForEvent((e) => e.error !== undefined, "a refused connect", lost + 1);
      assert.deepEqual(scada.events.slice(lost).filter((e) => e.read !== undefined), [], "no read after the stop");
    } finally {
      scada.stop();
    }
    await waitFor(async () => (await (await dataArea(b)).getText()).includes("Configure and start the slave server to view registers"), "the idle text");
    await assert.rejects(mbpollRead(port, 0));
    assert.equal(await (await rightPanel(b)).$("button=▶ Play").isExisting(), false);
  });
});

describe("custom templates", () => {
  const dirs = freshDataDirs();
  after(() => dirs.remove());

  it("a custom template saved in the dialog is offered again after a restart", async () => {
    let s = await startSession(dirs, { env: LIGHT_DESKTOP });
    try {
      const b = s.browser;
      await (await leftPanel(b)).$("button=Slave").click();
      await chooseTemplate(b, "+ New Custom...");
      const dialog = await b.$('[role="dialog"][aria-label="Custom device template"]');
      await dialog.waitForDisplayed();
      assert.equal(await dialog.$("button=Save Template").isEnabled(), false);
      await dialog.$('input[placeholder="My Device"]').setValue("Boiler 7");
      const name = await dialog.$('input[placeholder="Name"]');
      await retype(b, name, "Flow");
      await dialog.$("button=+ Add Register").click();
      const names = await dialog.$$('input[placeholder="Name"]');
      await names[1].setValue("Temp");
      const mins = await dialog.$$('input[aria-label="Min"]');
      await retype(b, mins[1], "-40");
      await dialog.$("button=+ Add Register").click();
      await saveScreenshot(b, `${SHOTS}/slave-custom-dialog-light.png`);
      await dialog.$("button=Save Template").click();
      await dialog.waitForExist({ reverse: true });
      await waitForLog(b, "Saved custom template: Boiler 7");

      // Chosen while the slave is stopped: three rows take registers 0 to 5.
      await chooseTemplate(b, "Boiler 7");
      assert.equal(await (await slaveField(b, "Registers")).getValue(), "6");
    } finally {
      await s.close();
    }

    s = await startSession(dirs, { env: LIGHT_DESKTOP });
    try {
      const b = s.browser;
      await (await leftPanel(b)).$("button=Slave").click();
      const list = await (await rightPanel(b)).$('select[aria-label="Device template"]');
      const group = await list.$('optgroup[label="Custom"]');
      assert.deepEqual(await group.$$("option").map((o) => o.getText()), ["Boiler 7"]);
      const port = await freePort();
      await chooseTemplate(b, "Boiler 7");
      await startSlave(b, port);
      await waitFor(async () => (await (await dataArea(b)).getText()).includes("Profile range: 0-5 (6 regs)"), "the custom profile view");
      assert.deepEqual(await mbpollRead(port, 0, 6), [0, 0, 0, 0, 0, 0]);
      await (await rightPanel(b)).$("button=▶ Play").click();
      await waitForLog(b, "Simulation started (1000ms tick)");
      await waitFor(async () => (await profileRow(b, "Temp"))?.[5] !== "0.0", "the custom template's Temp moving");
      await saveScreenshot(b, `${SHOTS}/slave-custom-light.png`);
      const [temp] = await mbpollRead(port, 2, 1, "4:float");
      assert.ok(temp >= -40 && temp <= 65535, `Temp ${temp} in its range`);
    } finally {
      await s.close();
    }
  });
});
