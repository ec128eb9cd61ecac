// The trend's pure rules: palette, sampling with retention, one point per second for the chart,
// window labels, chart colours by theme and the test whether the view still follows the live data.
import type { Theme } from "../types/master";
import type { TrendPoint, TrendSeriesMap } from "../types/trend";

export const TREND_PALETTE = ["#3b82f6", "#ef4444", "#22c55e", "#f59e0b", "#a855f7", "#ec4899", "#14b8a6", "#f97316"] as const;

export const paletteColor = (i: number) => TREND_PALETTE[i % TREND_PALETTE.length];

/** The shown spans in seconds, in the order of their buttons. */
export const TREND_WINDOWS = [30, 60, 300] as const;

/** Points older than the window by more than this stay kept, so a refresh never draws a gap at the left edge. */
export const RETENTION_SLACK_MS = 5000;

/** A series keeps at most this many points, whatever the window. */
export const MAX_POINTS = 500;

/** 30s, 1m, 5m: below a minute in seconds, else in minutes. */
export const windowLabel = (sec: number) => (sec < 60 ? `${sec}s` : `${sec / 60}m`);

/**
 * The points kept after appending (now, value): those later than now − window − 5 s, one per whole
 * second. The chart draws one point per second and the later of a second wins, so a sample within
 * the second of the last point takes its place: polls every 100 ms keep a 5-minute window whole in
 * about 300 points instead of 500 points covering 50 seconds. The last 500 stay if ever more are left.
 */
export function appendPoint(points: readonly TrendPoint[], now: number, value: number, windowSec: number): TrendPoint[] {
  const cutoff = now - windowSec * 1000 - RETENTION_SLACK_MS;
  const last = points[points.length - 1];
  const sameSecond = last !== undefined && Math.floor(last.t / 1000) === Math.floor(now / 1000);
  const kept = (sameSecond ? points.slice(0, -1) : [...points]).filter((p) => p.t > cutoff);
  kept.push({ t: now, v: value });
  return kept.length > MAX_POINTS ? kept.slice(kept.length - MAX_POINTS) : kept;
}

/** What sampling needs of a value row: the number behind its value text (NaN when it shows none). */
export interface TrendSample {
  numeric: number;
}

/** The value rows as sampling reads them: the first row of a name, or undefined when there is none. */
export interface TrendRows {
  find(name: string): TrendSample | undefined;
}

/**
 * One sampling step: every series whose row exists and yields a number gains (now, value). Answers
 * the new map, or null when no series changed (nothing to store).
 */
export function sampleSeries(series: TrendSeriesMap, rows: TrendRows, now: number, windowSec: number): TrendSeriesMap | null {
  if (series.size === 0) return null;
  let changed = false;
  const next: TrendSeriesMap = new Map();
  for (const [name, s] of series) {
    const v = rows.find(name)?.numeric;
    if (v === undefined || Number.isNaN(v)) {
      next.set(name, s);
      continue;
    }
    next.set(name, { ...s, points: appendPoint(s.points, now, v, windowSec) });
    changed = true;
  }
  return changed ? next : null;
}

/** Adds a series for the name, or removes it when it is trended. The first point is the row's number, or 0. */
export function toggleSeries(series: TrendSeriesMap, name: string, rows: TrendRows, now: number): TrendSeriesMap {
  const next: TrendSeriesMap = new Map(series);
  if (next.delete(name)) return next;
  const v = rows.find(name)?.numeric;
  const first = v === undefined || Number.isNaN(v) ? 0 : v;
  next.set(name, { name, color: paletteColor(series.size), points: [{ t: now, v: first }] });
  return next;
}

export interface ChartPoint {
  /** Whole seconds since the Unix epoch. */
  time: number;
  value: number;
}

/** The points at or after the cutoff, one per whole second (the later point of a second wins), in ascending seconds. */
export function bucketBySecond(points: readonly TrendPoint[], cutoffMs: number): ChartPoint[] {
  const bySecond = new Map<number, number>();
  for (const p of points) if (p.t >= cutoffMs) bySecond.set(Math.floor(p.t / 1000), p.v);
  return [...bySecond].sort((a, b) => a[0] - b[0]).map(([time, value]) => ({ time, value }));
}

/** The seconds that carry a point of any series, ascending: the chart's time scale, one bar position each. */
export function barSeconds(data: readonly (readonly ChartPoint[])[]): number[] {
  const all = new Set<number>();
  for (const d of data) for (const p of d) all.add(p.time);
  return [...all].sort((a, b) => a - b);
}

/**
 * Where the view's right end goes when the bars change under it, so the same seconds stay in view:
 * `end` is the visible range's right end over the bars `before`; the answer is the right end over the
 * bars `after`, or null when the two share no second (nothing to hold the view to). The chart counts a
 * scrolled view from its newest bar, so rebuilt with a newer second or without an aged one it would
 * slide through time; the newest second both hold anchors it instead.
 */
export function keptViewEnd(end: number, before: readonly number[], after: readonly number[]): number | null {
  const index = new Map(after.map((sec, i) => [sec, i]));
  for (let i = before.length - 1; i >= 0; i--) {
    const j = index.get(before[i]);
    if (j !== undefined) return end + (j - i);
  }
  return null;
}

/**
 * Whether the view still follows the live data: it does while the newest bar lies at or left of the
 * visible range's right end, so the latest values are in view. Scrolling back until the newest bar
 * leaves the view, or zooming it out of the view, stops following.
 */
export function followsLiveData(range: { from: number; to: number }, barCount: number): boolean {
  if (barCount === 0) return true;
  return range.to >= barCount - 1;
}

export interface ChartColors {
  axisText: string;
  grid: string;
  crosshair: string;
}

/** Chart colours by theme; anything but "light" counts as dark. */
export function chartColors(theme: Theme | string): ChartColors {
  return theme === "light"
    ? { axisText: "#9ca3af", grid: "rgba(0,0,0,0.06)", crosshair: "rgba(0,0,0,0.08)" }
    : { axisText: "#6b7280", grid: "rgba(255,255,255,0.05)", crosshair: "rgba(255,255,255,0.08)" };
}
