import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TrendSample } from "../lib/trend";
import { TREND_PALETTE } from "../lib/trend";
import { useAppStore } from "../store/useAppStore";
import { useTrend } from "./useTrend";

const T0 = 1_750_000_000_000;
const points = (name: string) => useAppStore.getState().trendSeries.get(name)?.points ?? [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

function setup(initial: TrendSample[]) {
  return renderHook(({ rows }) => useTrend(rows), { initialProps: { rows: initial } });
}

describe("useTrend", () => {
  it("adds a tag with its current number as first point, and removes it with all its points", () => {
    const { result } = setup([{ name: "V_001", numeric: 230.5 }]);
    act(() => result.current.toggleTrend("V_001"));
    expect(useAppStore.getState().trendSeries.get("V_001")).toEqual({ name: "V_001", color: TREND_PALETTE[0], points: [{ t: T0, v: 230.5 }] });
    act(() => result.current.toggleTrend("V_001"));
    expect(useAppStore.getState().trendSeries.size).toBe(0);
  });

  it("samples when a row's number changes, and not while every row keeps its name and number", () => {
    const { result, rerender } = setup([{ name: "V_001", numeric: 1 }, { name: "W_002", numeric: 2 }]);
    act(() => result.current.toggleTrend("V_001"));
    vi.setSystemTime(T0 + 100);
    rerender({ rows: [{ name: "V_001", numeric: 1 }, { name: "W_002", numeric: 2 }] });
    rerender({ rows: [{ name: "V_001", numeric: 1 }, { name: "W_002", numeric: 2 }] });
    expect(points("V_001")).toHaveLength(1);
    // Another row changed: the trended tag gains a point with its own, unchanged value.
    rerender({ rows: [{ name: "V_001", numeric: 1 }, { name: "W_002", numeric: 3 }] });
    expect(points("V_001")).toEqual([{ t: T0, v: 1 }, { t: T0 + 100, v: 1 }]);
  });

  it("samples when a row's name changes", () => {
    const { result, rerender } = setup([{ name: "V_001", numeric: 1 }]);
    act(() => result.current.toggleTrend("V_001"));
    vi.setSystemTime(T0 + 5);
    rerender({ rows: [{ name: "V_001", numeric: 1 }, { name: "X_009", numeric: 1 }] });
    expect(points("V_001")).toHaveLength(2);
  });

  it("a row that yields no number gives no sample; its tag starts at 0", () => {
    const { result, rerender } = setup([{ name: "Coil_000", numeric: NaN }]);
    act(() => result.current.toggleTrend("Coil_000"));
    expect(points("Coil_000")).toEqual([{ t: T0, v: 0 }]);
    vi.setSystemTime(T0 + 100);
    rerender({ rows: [{ name: "Coil_000", numeric: NaN }, { name: "Other", numeric: 1 }] });
    expect(points("Coil_000")).toEqual([{ t: T0, v: 0 }]);
  });

  it("a window change samples once with the new retention: 5m to 30s drops the older points at once", () => {
    useAppStore.getState().setTrendWindow(300);
    const { result, rerender } = setup([{ name: "V_001", numeric: 0 }]);
    act(() => result.current.toggleTrend("V_001"));
    for (let s = 1; s <= 120; s++) {
      vi.setSystemTime(T0 + s * 1000);
      rerender({ rows: [{ name: "V_001", numeric: s }] });
    }
    expect(points("V_001")).toHaveLength(121);
    vi.setSystemTime(T0 + 120_500);
    act(() => useAppStore.getState().setTrendWindow(30));
    // Kept: later than now − 30 s − 5 s, that is seconds 86 to 120, and the new point.
    expect(points("V_001").map((p) => p.v)).toEqual([...Array.from({ length: 35 }, (_, i) => 86 + i), 120]);
    // Back to 5m: only what the small window kept, and one new point.
    vi.setSystemTime(T0 + 121_000);
    act(() => useAppStore.getState().setTrendWindow(300));
    expect(points("V_001")).toHaveLength(37);
  });

  it("the display text of a row plays no part: only names and numbers count", () => {
    const { result, rerender } = setup([{ name: "V_001", numeric: 10 }]);
    act(() => result.current.toggleTrend("V_001"));
    vi.setSystemTime(T0 + 100);
    rerender({ rows: [{ name: "V_001", numeric: 10 }] });
    expect(points("V_001").map((p) => p.v)).toEqual([10]);
  });
});
