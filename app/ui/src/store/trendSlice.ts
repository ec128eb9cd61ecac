import type { StateCreator } from "zustand";
import type { TrendSeriesMap } from "../types/trend";
import { makeSetters, makeUpdaters, type Setters, type Updaters } from "./setters";
import type { AppState } from "./useAppStore";

interface TrendSeriesState {
  /** Series by tag name, in the order the tags were added. */
  trendSeries: TrendSeriesMap;
}

export interface TrendWindowState {
  /** Shown time span in seconds: 30, 60 or 300. */
  trendWindow: number;
}

export type TrendSlice = TrendSeriesState & Updaters<TrendSeriesState> & TrendWindowState & Setters<TrendWindowState>;

export const createTrendSlice: StateCreator<AppState, [], [], TrendSlice> = (set) => {
  const series: TrendSeriesState = { trendSeries: new Map() };
  const window: TrendWindowState = { trendWindow: 60 };
  return { ...series, ...makeUpdaters<TrendSeriesState>(set, series), ...window, ...makeSetters<TrendWindowState>(set, window) };
};
