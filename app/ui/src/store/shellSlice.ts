import type { StateCreator } from "zustand";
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
  /** Appends one line stamped with the page's clock, then drops the oldest beyond LOG_LIMIT. */
  addLog: (kind: LogKind, message: string) => void;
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
      set((s) => {
        const entry: LogEntry = { timestamp: Date.now(), direction: kind, message };
        const log = s.log.length < LOG_LIMIT ? [...s.log, entry] : [...s.log.slice(s.log.length - LOG_LIMIT + 1), entry];
        return { log };
      }),
    setLog: (log) => set({ log }),
    toggleTheme: () => set((s) => ({ theme: s.theme === "dark" ? "light" : "dark" })),
  };
};
