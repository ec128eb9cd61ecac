// The slave workspace's actions: start, stop and local writes of the slave, the device templates, the
// simulation and its locks. Plain functions on the store, callable from any view or handler; the
// activities that run while the slave runs (refresh, live values) are the hook useSlaveSim's.
import { invoke } from "../ipc";
import { errorText } from "../lib/errorText";
import { hexWord } from "../lib/hex";
import { serialConfig } from "../lib/serial";
import { buildCustomTemplate, saveCustomTemplates, templateInitialValues, templateRegisterCount, templateWordCount } from "../lib/templateHelpers";
import type { SimDeviceProfile } from "../types/backend";
import { useAppStore } from "./useAppStore";

const get = useAppStore.getState;

/**
 * Starts the slave on a serial or virtual port with `registerCount` registers; true when it started.
 * Every outcome is reported in the log.
 */
export async function startSlaveRtu(registerCount: number): Promise<boolean> {
  const s = get();
  try {
    if (s.slaveRtuVirtualPort) {
      const path = await invoke("slave_start_rtu_virtual", { registerCount });
      s.setSlaveVirtualPortPath(path);
      s.addLog("info", `Virtual RTU slave started at ${path} (${registerCount} registers)`);
      return true;
    }
    if (s.slaveRtuPort === "") {
      s.addLog("error", "No serial port selected");
      return false;
    }
    const config = serialConfig(s.slaveRtuPort, s.slaveRtuBaud, s.slaveRtuDataBits, s.slaveRtuStopBits, s.slaveRtuParity);
    await invoke("slave_start_rtu", { serialConfig: config, registerCount });
    s.addLog("info", `Slave RTU server started on ${s.slaveRtuPort} @ ${s.slaveRtuBaud} baud (${registerCount} registers)`);
    return true;
  } catch (error) {
    s.addLog("error", `Slave start failed: ${errorText(error)}`);
    return false;
  }
}

/** Starts the TCP slave with the form's settings and `count` registers; a rejection is thrown. */
async function startSlaveTcp(count: number): Promise<void> {
  const s = get();
  await invoke("slave_start", { config: { port: s.slavePort, unit_id: s.slaveUnitId, register_count: count, bind_addr: "0.0.0.0" } });
}

/** The page's view of a stopped slave. */
function showSlaveStopped() {
  const s = get();
  s.setSlaveRunning(false);
  s.setSlaveRegs([]);
  s.setSlaveVirtualPortPath("");
}

/** "Start Server": starts the slave on its transport, shows it running and reads its registers. */
export async function handleSlaveStart(): Promise<void> {
  const s = get();
  const count = s.slaveRegCount;
  try {
    if (s.slaveTransport === "rtu") {
      if (!(await startSlaveRtu(count))) return;
    } else {
      await startSlaveTcp(count);
      get().addLog("info", `Slave TCP server started on port ${s.slavePort} (${count} registers)`);
    }
    get().setSlaveRunning(true);
    get().setSlaveRegs(await invoke("slave_read_registers", { start: 0, count }));
  } catch (e) {
    get().addLog("error", `Slave start failed: ${errorText(e)}`);
  }
}

/** "Stop Server": stops a playing simulation first, then the slave; the template and its values stay. */
export async function handleSlaveStop(): Promise<void> {
  if (get().simRunning) {
    await invoke("sim_stop").catch(() => {});
    get().setSimRunning(false);
  }
  try {
    await invoke("slave_stop");
  } catch (e) {
    get().addLog("error", `Slave stop failed: ${errorText(e)}`);
    return;
  }
  showSlaveStopped();
  get().addLog("info", "Slave server stopped");
}

/** Local writes run one after another, so the last value typed is the one the register keeps. */
let writeQueue: Promise<unknown> = Promise.resolve();

/** Writes one register of the slave from the table; the next refresh reports it as a change. */
export function handleSlaveRegWrite(address: number, value: number): Promise<void> {
  const write = async () => {
    try {
      await invoke("slave_write_register", { address, value });
    } catch (e) {
      get().addLog("error", `Write reg ${address} failed: ${errorText(e)}`);
      return;
    }
    get().setSlaveRegs((regs) => {
      if (address >= regs.length) return regs;
      const next = regs.slice();
      next[address] = value;
      return next;
    });
    get().addLog("tx", `Local write reg ${address} = ${value} (0x${hexWord(value)})`);
  };
  const next = writeQueue.then(write);
  writeQueue = next;
  return next;
}

async function applyNow(template: SimDeviceProfile): Promise<void> {
  const s = get();
  s.setActiveProfile(template);
  s.setSimRunning(false);
  s.setLockedRegs(new Set());
  const needed = templateRegisterCount(template);
  const oldCount = s.slaveRegCount;
  s.setSlaveRegCount(needed);
  s.setSimValues(templateInitialValues(template));
  if (!s.slaveRunning) return; // the template waits for a start; Play sends it

  if (needed !== oldCount) {
    let restarted = false;
    try {
      await invoke("slave_stop");
      if (s.slaveTransport === "rtu") {
        restarted = await startSlaveRtu(needed);
      } else {
        await startSlaveTcp(needed);
        restarted = true;
      }
      if (restarted) get().addLog("info", `Slave restarted with ${needed} registers for profile`);
    } catch (e) {
      get().addLog("error", `Slave restart failed: ${errorText(e)}`);
    }
    if (!restarted) {
      // The stop went through, so the slave is stopped: the page says so, and a simulation that was
      // playing into the old registers is stopped with it.
      await invoke("sim_stop").catch(() => {});
      showSlaveStopped();
      return;
    }
  }

  try {
    await invoke("sim_load_profile", { profile: template });
    get().setLoadedProfile(template);
    get().addLog("info", `Loaded profile: ${template.manufacturer} ${template.model} (base ${template.baseAddress}, ${templateWordCount(template)} u16 regs)`);
  } catch (e) {
    get().addLog("error", `Load profile failed: ${errorText(e)}`);
  }
}

/**
 * The template, its lock marks and Play/Pause change one step at a time: a click made while an earlier
 * one still waits for the back end acts on what that one left. So two quick clicks on a lock lock and
 * unlock, two on Play start once, and a lock answered late never marks the next template.
 */
let simSteps: Promise<unknown> = Promise.resolve();
function inTurn(step: () => Promise<void>): Promise<void> {
  const next = simSteps.then(step);
  simSteps = next.catch(() => {});
  return next;
}

/**
 * Makes a template the active one: sizes the slave for it, restarting a running slave when the
 * count changes, and loads it into the back end. One template at a time: a second choice made while
 * the first restarts the slave would stop and start it in between, and one of the two starts would
 * find the port taken.
 */
export function applyProfile(template: SimDeviceProfile): Promise<void> {
  return inTurn(() => applyNow(template));
}

/**
 * The template as a simulation takes it, with the lock marks of the profile view as its `locked`
 * flags; without a mark, the template unchanged.
 */
function withLocks(template: SimDeviceProfile, locked: ReadonlySet<number>): SimDeviceProfile {
  if (locked.size === 0) return template;
  return { ...template, registers: template.registers.map((r, i) => ({ ...r, locked: locked.has(i) })) };
}

/**
 * Play or Pause. Play starts the simulation with the locks that the profile view shows: a simulation
 * holds the locks it was started with, and the back end takes lock changes only while a template is
 * loaded and not yet playing. When the back end does not hold this template loaded with exactly
 * these marks (after a Pause, or a template chosen while the slave was stopped), Play loads it with
 * its marks first; the load writes the initial values that the start writes again at once.
 */
export function toggleSimulation(): Promise<void> {
  return inTurn(toggleNow);
}

async function toggleNow(): Promise<void> {
  const s = get();
  const template = s.activeProfile;
  if (!template || !s.slaveRunning) return;
  if (s.simRunning) {
    try {
      await invoke("sim_stop");
      get().setSimRunning(false);
      get().addLog("info", "Simulation paused");
    } catch (e) {
      get().addLog("error", `Sim stop failed: ${errorText(e)}`);
    }
    return;
  }
  const profile = withLocks(template, s.lockedRegs);
  try {
    if (s.loadedProfile !== template) {
      await invoke("sim_load_profile", { profile });
      get().setLoadedProfile(template);
    }
    await invoke("sim_start", { profile, intervalMs: s.simSpeed });
    get().setLoadedProfile(null);
    get().setSimRunning(true);
    get().addLog("info", `Simulation started (${s.simSpeed}ms tick)`);
  } catch (e) {
    get().addLog("error", `Sim start failed: ${errorText(e)}`);
  }
}

/**
 * A lock button of the profile view. While the back end holds the active template loaded, the lock
 * goes to it at once and is marked when taken; a refusal shows its line and changes no mark.
 * Otherwise (after a Pause) the mark is the page's until the next Play, which starts the simulation
 * with it. Locks do not change while the simulation plays: a simulation holds the locks it was
 * started with, and the buttons are disabled meanwhile.
 */
export function lockRegister(index: number): Promise<void> {
  return inTurn(() => lockNow(index));
}

async function lockNow(index: number): Promise<void> {
  const s = get();
  const template = s.activeProfile;
  if (!template || s.simRunning) return;
  const locked = !s.lockedRegs.has(index);
  if (s.loadedProfile === template) {
    try {
      await invoke("sim_lock_register", { registerIndex: index, locked });
    } catch (e) {
      const name = template.registers[index]?.name ?? `register ${index}`;
      get().addLog("error", `${locked ? "Lock" : "Unlock"} ${name} failed: ${errorText(e)}`);
      return;
    }
  }
  const next = new Set(get().lockedRegs);
  if (locked) next.add(index);
  else next.delete(index);
  get().setLockedRegs(next);
}

/** "Save Template" of the custom-template dialog: appends the template to the stored list. */
export function saveCustomTemplate(): void {
  const s = get();
  if (s.customName === "") return;
  const template = buildCustomTemplate(s.customName, s.customRegs, Date.now(), s.customTemplates);
  const list = [...s.customTemplates, template];
  s.setCustomTemplates(list);
  saveCustomTemplates(list);
  s.setShowCustomDialog(false);
  s.setCustomName("");
  s.addLog("info", `Saved custom template: ${template.model}`);
}
