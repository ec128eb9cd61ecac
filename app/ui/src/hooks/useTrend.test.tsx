import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { buildValueRows } from "../lib/buildValueRows";
import { TREND_PALETTE } from "../lib/trend";
import { useAppStore } from "../store/useAppStore";
import type { ReadBlock } from "../types/blocks";
import type { DisplayFormat } from "../types/master";
import { useTrend } from "./useTrend";

const T0 = 1_750_000_000_000;
const points = (name: string) => useAppStore.getState().trendSeries.get(name)?.points ?? [];

// V_001 and V_002 (float32 holding registers at 1 and 3), then the coil Coil_000.
const BLOCKS: ReadBlock[] = [
  { name: "V", address: 1, quantity: 2, type: "float32", area: "holding" },
  { name: "Coil", address: 0, quantity: 1, type: "uint16", area: "coil" },
];
/** The value rows of a new "read_tags" reply: what each successful read brings. */
const reply = (v1: number, v2: number, coil = 1, format: DisplayFormat = "dec") => buildValueRows(BLOCKS, [v1, v2, coil].map((v) => ({ Float64: v })), false, format);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

function setup(initial = reply(230.5, 2)) {
  return renderHook(({ rows }) => useTrend(rows), { initialProps: { rows: initial } });
}

describe("useTrend", () => {
  it("adds a tag with its current number as first point, and removes it with all its points", () => {
    const { result } = setup();
    act(() => result.current.toggleTrend("V_001"));
    expect(useAppStore.getState().trendSeries.get("V_001")).toEqual({ name: "V_001", color: TREND_PALETTE[0], points: [{ t: T0, v: 230.5 }] });
    act(() => result.current.toggleTrend("V_001"));
    expect(useAppStore.getState().trendSeries.size).toBe(0);
  });

  it("samples every reply, also one that changes no value, so a steady value keeps its line; a render without a new reply takes none", () => {
    const first = reply(1, 2);
    const { result, rerender } = setup(first);
    act(() => result.current.toggleTrend("V_001"));
    vi.setSystemTime(T0 + 1000);
    rerender({ rows: first });
    expect(points("V_001")).toHaveLength(1);
    rerender({ rows: reply(1, 2) });
    vi.setSystemTime(T0 + 2000);
    rerender({ rows: reply(1, 2) });
    expect(points("V_001")).toEqual([
      { t: T0, v: 1 },
      { t: T0 + 1000, v: 1 },
      { t: T0 + 2000, v: 1 },
    ]);
  });

  it("a row that yields no number gives no sample; its tag starts at 0", () => {
    const { result, rerender } = setup();
    act(() => result.current.toggleTrend("Coil_000"));
    expect(points("Coil_000")).toEqual([{ t: T0, v: 0 }]);
    vi.setSystemTime(T0 + 1000);
    rerender({ rows: reply(1, 2, 1) });
    expect(points("Coil_000")).toEqual([{ t: T0, v: 0 }]);
  });

  it("records the number, not the display text: hex and bin record what dec does", () => {
    const { result, rerender } = setup(reply(230.456, 0));
    act(() => result.current.toggleTrend("V_001"));
    for (const [i, format] of (["hex", "bin", "dec"] as const).entries()) {
      vi.setSystemTime(T0 + (i + 1) * 1000);
      rerender({ rows: reply(230.456, 0, 1, format) });
    }
    expect(points("V_001").map((p) => p.v)).toEqual([230.456, 230.456, 230.456, 230.456]);
  });

  it("keeps the whole 5-minute span at a poll every 100 ms: older points thinned to one a second, none cut", () => {
    useAppStore.getState().setTrendWindow(300);
    const { result, rerender } = setup(reply(0, 0));
    act(() => result.current.toggleTrend("V_001"));
    for (let n = 1; n <= 3000; n++) {
      vi.setSystemTime(T0 + n * 100);
      rerender({ rows: reply(n, 0) });
    }
    const kept = points("V_001");
    // Five minutes and the retention's 5 s, one point per second: the first is the start's own.
    expect([kept[0].t, kept.at(-1)!.t]).toEqual([T0 + 900, T0 + 300_000]);
    expect(kept.length).toBeLessThanOrEqual(302);
    // Within a second the later sample stands, as the chart draws it.
    expect(kept.slice(0, 2)).toEqual([{ t: T0 + 900, v: 9 }, { t: T0 + 1900, v: 19 }]);
  });

  it("a window change samples once with the new retention: 5m to 30s drops the older points at once", () => {
    useAppStore.getState().setTrendWindow(300);
    const { result, rerender } = setup(reply(0, 0));
    act(() => result.current.toggleTrend("V_001"));
    for (let s = 1; s <= 120; s++) {
      vi.setSystemTime(T0 + s * 1000);
      rerender({ rows: reply(s, 0) });
    }
    expect(points("V_001")).toHaveLength(121);
    vi.setSystemTime(T0 + 120_500);
    act(() => useAppStore.getState().setTrendWindow(30));
    // Kept: later than now − 30 s − 5 s, that is seconds 86 to 119, and the new point in place of second 120's.
    expect(points("V_001").map((p) => [p.t - T0, p.v])).toEqual([...Array.from({ length: 34 }, (_, i) => [(86 + i) * 1000, 86 + i]), [120_500, 120]]);
    // Back to 5m: only what the small window kept, and one new point.
    vi.setSystemTime(T0 + 121_000);
    act(() => useAppStore.getState().setTrendWindow(300));
    expect(points("V_001")).toHaveLength(36);
  });
});
