import { useCallback, useEffect, useRef } from "react";
import { invoke, listen, type UnlistenFn } from "../ipc";
import { hex4, saveCustomTemplates, buildCustomTemplate, templateInitialValues, templateRegisterCount, templateWordCount } from "../lib/templateHelpers";
import { LOG_LIMIT } from "../store/shellSlice";
import { useAppStore } from "../store/useAppStore";
import type { SimDeviceProfile } from "../types/backend";
import type { LogEntry, LogKind } from "../types/log";

/** Period of the live-value reads, ms. */
const LIVE_VALUES_MS = 500;

/** The refresh timer never runs faster than the field's own smallest step, whatever is typed (0 included). */
const MIN_REFRESH_MS = 100;

/** The text of a rejection: the back end rejects with a plain string. */
const reason = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

const get = useAppStore.getState;

/**
 * Appends many lines of one kind with one store update. A master hammering the slave sends thousands of
 * "slave-log" records per second; one update per line would copy the whole log for each of them.
 */
function addLogLines(kind: LogKind, messages: readonly string[]) {
  if (messages.length === 0) return;
  const timestamp = Date.now();
  const added: LogEntry[] = messages.slice(-LOG_LIMIT).map((message) => ({ timestamp, direction: kind, message }));
  useAppStore.setState((s) => {
    const log = s.log.concat(added);
    return { log: log.length > LOG_LIMIT ? log.slice(log.length - LOG_LIMIT) : log };
  });
}

/**
 * Starts the back end's slave with `count` registers on the chosen transport; true when it runs.
 * Only the TCP slave exists here: the serial start is the serial form's (it reports its own lines).
 */
export type StartSerialSlave = (count: number) => Promise<boolean>;

const noSerialSlave: StartSerialSlave = async () => {
  get().addLog("error", "Slave start failed: no serial slave in this program");
  return false;
};

/**
 * The slave workspace's actions and activities, mounted once by App: start, stop and local writes of
 * the slave; the register refresh with its change lines and the "slave-log" lines while it runs; the
 * device templates, the simulation and its live values.
 */
export function useSlaveSim(startSerial: StartSerialSlave = noSerialSlave) {
  const slaveRunning = useAppStore((s) => s.slaveRunning);
  const slaveRegCount = useAppStore((s) => s.slaveRegCount);
  const slavePollMs = useAppStore((s) => s.slavePollMs);
  const activeProfile = useAppStore((s) => s.activeProfile);

  /** The previous poll's registers: empty when the page loads, kept through stop and start. */
  const previousRegs = useRef<number[]>([]);
  /** Local writes run one after another, so the last value typed is the one the register keeps. */
  const writeQueue = useRef<Promise<unknown>>(Promise.resolve());
  const profileQueue = useRef<Promise<unknown>>(Promise.resolve());
  const startSerialRef = useRef(startSerial);
  startSerialRef.current = startSerial;

  const handleSlaveStart = useCallback(async () => {
    const s = get();
    const count = s.slaveRegCount;
    try {
      if (s.slaveTransport === "rtu") {
        if (!(await startSerialRef.current(count))) return;
      } else {
        await invoke("slave_start", { config: { port: s.slavePort, unit_id: s.slaveUnitId, register_count: count, bind_addr: "0.0.0.0" } });
        get().addLog("info", `Slave TCP server started on port ${s.slavePort} (${count} registers)`);
      }
      get().setSlaveRunning(true);
      get().setSlaveRegs(await invoke("slave_read_registers", { start: 0, count }));
    } catch (e) {
      get().addLog("error", `Slave start failed: ${reason(e)}`);
    }
  }, []);

  const handleSlaveStop = useCallback(async () => {
    if (get().simRunning) {
      await invoke("sim_stop").catch(() => {});
      get().setSimRunning(false);
    }
    try {
      await invoke("slave_stop");
    } catch (e) {
      get().addLog("error", `Slave stop failed: ${reason(e)}`);
      return;
    }
    const s = get();
    s.setSlaveRunning(false);
    s.setSlaveRegs([]);
    s.setSlaveVirtualPortPath("");
    s.addLog("info", "Slave server stopped");
  }, []);

  const handleSlaveRegWrite = useCallback((address: number, value: number) => {
    const write = async () => {
      try {
        await invoke("slave_write_register", { address, value });
      } catch (e) {
        get().addLog("error", `Write reg ${address} failed: ${reason(e)}`);
        return;
      }
      // The previous poll's list keeps the old value, so the next poll reports the write as a change.
      get().setSlaveRegs((regs) => {
        if (address >= regs.length) return regs;
        const next = regs.slice();
        next[address] = value;
        return next;
      });
      get().addLog("tx", `Local write reg ${address} = ${value} (0x${hex4(value)})`);
    };
    const next = writeQueue.current.then(write);
    writeQueue.current = next;
    return next;
  }, []);

  // Refresh and request log: from the start to the stop of the slave, renewed when the register count
  // or the period changes. Switching to the master workspace leaves it running.
  useEffect(() => {
    if (!slaveRunning || get().mode !== "slave") return;
    let active = true;
    let unlisten: UnlistenFn | null = null;

    // Records of one delivery batch become lines with one store update.
    let pending: string[] = [];
    const flush = () => {
      const lines = pending;
      pending = [];
      if (active) addLogLines("rx", lines);
    };
    listen("slave-log", (e) => {
      if (!active) return;
      if (pending.length === 0) queueMicrotask(flush);
      pending.push(String(e.payload.message));
    }).then(
      (stop) => (active ? (unlisten = stop) : stop()),
      () => {},
    );

    const timer = setInterval(async () => {
      let regs: number[];
      try {
        regs = await invoke("slave_read_registers", { start: 0, count: slaveRegCount });
      } catch {
        return;
      }
      if (!active) return;
      const previous = previousRegs.current;
      if (previous.length === regs.length) {
        const changes: string[] = [];
        for (let i = 0; i < regs.length; ++i) {
          if (regs[i] !== previous[i]) changes.push(`Reg ${i} changed: ${previous[i]} -> ${regs[i]} (0x${hex4(regs[i])})`);
        }
        addLogLines("rx", changes);
      }
      previousRegs.current = regs;
      get().setSlaveRegs(regs);
    }, Math.max(slavePollMs, MIN_REFRESH_MS));

    return () => {
      active = false;
      clearInterval(timer);
      unlisten?.();
    };
  }, [slaveRunning, slaveRegCount, slavePollMs]);

  // Live values of the simulation while a template is active and the slave runs.
  useEffect(() => {
    if (!activeProfile || !slaveRunning) return;
    let active = true;
    const timer = setInterval(() => {
      invoke("sim_read_values").then(
        (values) => {
          if (active && values.length > 0) get().setSimValues(values);
        },
        () => {},
      );
    }, LIVE_VALUES_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [activeProfile, slaveRunning]);

  const applyNow = async (template: SimDeviceProfile) => {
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
          restarted = await startSerialRef.current(needed);
        } else {
          await invoke("slave_start", { config: { port: s.slavePort, unit_id: s.slaveUnitId, register_count: needed, bind_addr: "0.0.0.0" } });
          restarted = true;
        }
        if (restarted) get().addLog("info", `Slave restarted with ${needed} registers for profile`);
      } catch (e) {
        get().addLog("error", `Slave restart failed: ${reason(e)}`);
      }
      if (!restarted) {
        // The stop went through, so the slave is stopped: the page says so, and a simulation that
        // was playing into the old registers is stopped with it.
        await invoke("sim_stop").catch(() => {});
        const now = get();
        now.setSlaveRunning(false);
        now.setSlaveRegs([]);
        now.setSlaveVirtualPortPath("");
        return;
      }
    }

    try {
      await invoke("sim_load_profile", { profile: template });
      get().addLog("info", `Loaded profile: ${template.manufacturer} ${template.model} (base ${template.baseAddress}, ${templateWordCount(template)} u16 regs)`);
    } catch (e) {
      get().addLog("error", `Load profile failed: ${reason(e)}`);
    }
  };

  const applyProfile = useCallback((template: SimDeviceProfile) => {
    // One template at a time: a second choice made while the first restarts the slave would stop and
    // start it in between, and one of the two starts would find the port taken.
    const next = profileQueue.current.then(() => applyNow(template));
    profileQueue.current = next;
    return next;
  }, []);

  const toggleSimulation = useCallback(async () => {
    const s = get();
    if (!s.activeProfile || !s.slaveRunning) return;
    if (s.simRunning) {
      try {
        await invoke("sim_stop");
        get().setSimRunning(false);
        get().addLog("info", "Simulation paused");
      } catch (e) {
        get().addLog("error", `Sim stop failed: ${reason(e)}`);
      }
      return;
    }
    try {
      await invoke("sim_start", { profile: s.activeProfile, intervalMs: s.simSpeed });
      get().setSimRunning(true);
      get().addLog("info", `Simulation started (${s.simSpeed}ms tick)`);
    } catch (e) {
      get().addLog("error", `Sim start failed: ${reason(e)}`);
    }
  }, []);

  const saveCustomTemplate = useCallback(() => {
    const s = get();
    if (s.customName === "") return;
    const template = buildCustomTemplate(s.customName, s.customRegs, Date.now(), s.customTemplates);
    const list = [...s.customTemplates, template];
    s.setCustomTemplates(list);
    saveCustomTemplates(list);
    s.setShowCustomDialog(false);
    s.setCustomName("");
    s.addLog("info", `Saved custom template: ${template.model}`);
  }, []);

  const lockRegister = useCallback(async (index: number) => {
    const locked = !get().lockedRegs.has(index);
    try {
      await invoke("sim_lock_register", { registerIndex: index, locked });
    } catch {
      return; // a refused lock changes no mark and shows nothing
    }
    const next = new Set(get().lockedRegs);
    if (locked) next.add(index);
    else next.delete(index);
    get().setLockedRegs(next);
  }, []);

  return { handleSlaveStart, handleSlaveStop, handleSlaveRegWrite, applyProfile, toggleSimulation, saveCustomTemplate, lockRegister };
}

export type SlaveSim = ReturnType<typeof useSlaveSim>;
