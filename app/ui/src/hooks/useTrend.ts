import { useCallback, useEffect, useRef } from "react";
import { sampleSeries, toggleSeries, type TrendRows } from "../lib/trend";
import { useAppStore } from "../store/useAppStore";

/** The value rows as the trend reads them: by name, and the reply they show. */
export interface TrendSource extends TrendRows {
  /** The "read_tags" reply the rows show; every successful read brings a new one. */
  readonly values: readonly unknown[];
}

/**
 * Samples every trended tag from the value rows of all blocks. A step runs after each successful
 * read (a new reply), whether or not a value changed, so a steady value keeps its line up to the
 * last read; and when the window changes. Answers `toggleTrend`, which adds or removes a tag's series.
 */
export function useTrend(rows: TrendSource) {
  const windowSec = useAppStore((s) => s.trendWindow);
  const latest = useRef(rows);
  useEffect(() => {
    latest.current = rows;
  });
  const reply = rows.values;

  useEffect(() => {
    const { trendSeries, setTrendSeries } = useAppStore.getState();
    const next = sampleSeries(trendSeries, latest.current, Date.now(), windowSec);
    if (next) setTrendSeries(next);
  }, [reply, windowSec]);

  const toggleTrend = useCallback((name: string) => {
    useAppStore.getState().setTrendSeries((series) => toggleSeries(series, name, latest.current, Date.now()));
  }, []);

  return { toggleTrend };
}
