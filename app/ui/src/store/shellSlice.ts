import type { StateCreator } from "zustand";
import { appendCapped } from "../lib/cappedList";
import { printableText } from "../lib/printableText";
import { initialTheme } from "../lib/theme";
import type { LogEntry, LogKind } from "../types/log";
import type { BottomTab, DragSide, MobileTab, Mode, Theme } from "../types/master";
import { makeSetters, type Setters } from "./setters";
import type { AppState } from "./useAppStore";

/** The communication log keeps at most this many lines; the oldest go first. */
export const LOG_LIMIT = 5000;

/** Width below which the narrow layout is shown. */
export const MOBILE_BREAKPOINT = 768;

export interface ShellState {
  mode: Mode;
  theme: Theme;
  leftWidth: number;
  rightWidth: number;
  tableHeight: number;
  dragSide: DragSide | null;
  isMobile: boolean;
  mobileTab: MobileTab;
  bottomTab: BottomTab;
  showInfo: boolean;
}

export interface ShellSlice extends ShellState, Setters<ShellState> {
  log: LogEntry[];
  /**
   * Appends one line stamped with the page's clock, then drops the oldest beyond LOG_LIMIT. The
   * message is stored as `printableText` makes it: many lines quote texts from outside (rejections,
   * device data, slave records), and the log and its copies and exports hold each as one short line.
   */
  addLog: (kind: LogKind, message: string) => void;
  /**
   * Appends many lines of one kind with one store update, as `addLog` would one by one. A master
   * hammering the slave sends thousands of "slave-log" records a second; one update per line would
   * copy the whole log for each of them.
   */
  addLogLines: (kind: LogKind, messages: readonly string[]) => void;
  setLog: (log: LogEntry[]) => void;
  /** Switches `theme` between dark and light (the info dialog's theme switch). */
  toggleTheme: () => void;
}

const shellDefaults = (): ShellState => ({
  mode: "master",
  theme: initialTheme(),
  leftWidth: 260,
  rightWidth: 220,
  tableHeight: 300,
  dragSide: null,
  isMobile: window.innerWidth < MOBILE_BREAKPOINT,
  mobileTab: "connect",
  bottomTab: "log",
  showInfo: false,
});

export const createShellSlice: StateCreator<AppState, [], [], ShellSlice> = (set) => {
  const defaults = shellDefaults();
  return {
    ...defaults,
    ...makeSetters<ShellState>(set, defaults),
    log: [],
    addLog: (kind, message) =>
      set((s) => ({ log: appendCapped(s.log, [{ timestamp: Date.now(), direction: kind, message: printableText(message) }], LOG_LIMIT) })),
    addLogLines: (kind, messages) => {
      if (messages.length === 0) return;
      const timestamp = Date.now();
      const added = messages.slice(-LOG_LIMIT).map((message): LogEntry => ({ timestamp, direction: kind, message: printableText(message) }));
      set((s) => ({ log: appendCapped(s.log, added, LOG_LIMIT) }));
    },
    setLog: (log) => set({ log }),
    toggleTheme: () => set((s) => ({ theme: s.theme === "dark" ? "light" : "dark" })),
  };
};
