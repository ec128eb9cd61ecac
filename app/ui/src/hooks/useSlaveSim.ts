import { useEffect, useRef } from "react";
import { invoke, listen, type UnlistenFn } from "../ipc";
import { hexWord } from "../lib/hex";
import {
  applyProfile,
  handleSlaveRegWrite,
  handleSlaveStart,
  handleSlaveStop,
  lockRegister,
  saveCustomTemplate,
  toggleSimulation,
} from "../store/slaveActions";
import { useAppStore } from "../store/useAppStore";

/** Period of the live-value reads, ms. */
const LIVE_VALUES_MS = 500;

/** The refresh timer never runs faster than the field's own smallest step, whatever is typed (0 included). */
const MIN_REFRESH_MS = 100;

const get = useAppStore.getState;

/** The change lines of one refresh: each register whose value differs from the previous poll's, in address order. */
function changeLines(previous: readonly number[], regs: readonly number[]): string[] {
  if (previous.length !== regs.length) return [];
  const lines: string[] = [];
  for (let i = 0; i < regs.length; ++i) {
    if (regs[i] !== previous[i]) lines.push(`Reg ${i} changed: ${previous[i]} -> ${regs[i]} (0x${hexWord(regs[i])})`);
  }
  return lines;
}

/**
 * The slave workspace's activities, mounted once by App: while the slave runs, the register refresh
 * with its change lines and the "slave-log" lines; while a template is active and the slave runs, the
 * simulation's live values. Answers the workspace's actions (store/slaveActions).
 */
export function useSlaveSim() {
  const slaveRunning = useAppStore((s) => s.slaveRunning);
  const slaveRegCount = useAppStore((s) => s.slaveRegCount);
  const slavePollMs = useAppStore((s) => s.slavePollMs);
  const activeProfile = useAppStore((s) => s.activeProfile);

  /** The previous poll's registers: empty when the page loads, kept through stop and start. */
  const previousRegs = useRef<number[]>([]);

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
      if (active) get().addLogLines("rx", lines);
    };
    listen("slave-log", (e) => {
      if (!active) return;
      if (pending.length === 0) queueMicrotask(flush);
      pending.push(String(e.payload.message));
    }).then(
      (stop) => (active ? (unlisten = stop) : stop()),
      () => {},
    );

    // One read at a time: a tick that finds the last read still out skips. Overlapping reads could
    // answer out of order, and a late reply would then log its older values as a change and back.
    let reading = false;
    const refresh = async () => {
      if (reading) return;
      reading = true;
      let regs: number[];
      try {
        regs = await invoke("slave_read_registers", { start: 0, count: slaveRegCount });
      } catch {
        return;
      } finally {
        reading = false;
      }
      if (!active) return;
      get().addLogLines("rx", changeLines(previousRegs.current, regs));
      previousRegs.current = regs;
      get().setSlaveRegs(regs);
    };
    const timer = setInterval(() => void refresh(), Math.max(slavePollMs, MIN_REFRESH_MS));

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

  return { handleSlaveStart, handleSlaveStop, handleSlaveRegWrite, applyProfile, toggleSimulation, saveCustomTemplate, lockRegister };
}

export type SlaveSim = ReturnType<typeof useSlaveSim>;
