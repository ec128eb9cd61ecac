import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { sampleSeries, toggleSeries, type TrendSample } from "../lib/trend";
import { useAppStore } from "../store/useAppStore";

/** Changes whenever a row's name or number changes, and only then. */
function rowsKey(rows: readonly TrendSample[]): string {
  return rows.map((r) => `${r.name}\u0000${r.numeric}`).join("\u0001");
}

/**
 * Samples every trended tag from the value rows of all blocks. A step runs after a render in which
 * a row's name or number changed, or the window changed: it runs on no timer, so while nothing
 * changes no point is taken. Answers `toggleTrend`, which adds or removes a tag's series.
 */
export function useTrend(rows: readonly TrendSample[]) {
  const windowSec = useAppStore((s) => s.trendWindow);
  const latest = useRef(rows);
  useLayoutEffect(() => {
    latest.current = rows;
  });
  const key = rowsKey(rows);

  useEffect(() => {
    const { trendSeries, setTrendSeries } = useAppStore.getState();
    const next = sampleSeries(trendSeries, latest.current, Date.now(), windowSec);
    if (next) setTrendSeries(next);
  }, [key, windowSec]);

  const toggleTrend = useCallback((name: string) => {
    useAppStore.getState().setTrendSeries((series) => toggleSeries(series, name, latest.current, Date.now()));
  }, []);

  return { toggleTrend };
}
