import { describe, expect, it } from "vitest";
import type { TrendPoint, TrendSeries, TrendSeriesMap } from "../types/trend";
import {
  appendPoint,
  bucketBySecond,
  chartColors,
  barSeconds,
  followsLiveData,
  keptViewEnd,
  MAX_POINTS,
  sampleSeries,
  toggleSeries,
  TREND_PALETTE,
  windowLabel,
} from "./trend";

const NOW = 1_750_000_000_000;
const pts = (...ts: number[]): TrendPoint[] => ts.map((t, i) => ({ t, v: i }));
const map = (...series: TrendSeries[]): TrendSeriesMap => new Map(series.map((s) => [s.name, s]));
const series = (name: string, points: TrendPoint[] = [], color = TREND_PALETTE[0]): TrendSeries => ({ name, color, points });
/** Value rows as sampling finds them: the first of a name. */
const rows = (list: { name: string; numeric: number }[]) => ({ find: (name: string) => list.find((r) => r.name === name) });

describe("retention", () => {
  it.each<[string, number, number[], number[]]>([
    ["keeps points within the window and 5 s more", 60, [NOW - 64_999, NOW - 30_000], [NOW - 64_999, NOW - 30_000, NOW]],
    ["drops a point exactly window + 5 s old", 60, [NOW - 65_000, NOW - 1], [NOW - 1, NOW]],
    ["a 30 s window drops what a 5 min window kept", 30, [NOW - 200_000, NOW - 36_000, NOW - 34_000], [NOW - 34_000, NOW]],
    ["the first point of an empty series", 300, [], [NOW]],
  ])("%s", (_, windowSec, before, after) => {
    expect(appendPoint(pts(...before), NOW, 9, windowSec).map((p) => p.t)).toEqual(after);
  });

  it.each([
    ["100 ms", 100, 300],
    ["250 ms", 250, 60],
    ["1 s", 1000, 300],
  ])("samples every %s keep the whole window, thinned to the later point of each second", (_, every, windowSec) => {
    let kept: TrendPoint[] = [];
    const samples = (windowSec * 1000 * 2) / every;
    for (let i = 1; i <= samples; i++) kept = appendPoint(kept, NOW + i * every, i, windowSec);
    const end = NOW + samples * every;
    expect(kept.at(-1)).toEqual({ t: end, v: samples });
    // The oldest point lies within the window's last 5 s of slack: the window is covered whole.
    expect(end - kept[0].t).toBeGreaterThanOrEqual(windowSec * 1000);
    expect(end - kept[0].t).toBeLessThan(windowSec * 1000 + 5000);
    const seconds = kept.map((p) => Math.floor(p.t / 1000));
    expect(new Set(seconds).size).toBe(kept.length);
    expect(kept.length).toBeLessThanOrEqual(MAX_POINTS);
    // The later sample of a second stands.
    expect(kept.every((p) => Math.floor((p.t + every) / 1000) > Math.floor(p.t / 1000) || p === kept.at(-1))).toBe(true);
  });

  it("does not change the points it was given", () => {
    const before = pts(NOW - 100_000);
    appendPoint(before, NOW, 1, 30);
    expect(before).toEqual(pts(NOW - 100_000));
  });
});

describe("sampling", () => {
  it("gives every trended tag a point stamped with one time, in map order, also when its own value stayed", () => {
    const next = sampleSeries(map(series("A_001", [{ t: NOW - 1000, v: 5 }]), series("B_002")), rows([
      { name: "B_002", numeric: 7 },
      { name: "A_001", numeric: 5 },
    ]), NOW, 60);
    expect([...next!.keys()]).toEqual(["A_001", "B_002"]);
    expect(next!.get("A_001")!.points).toEqual([{ t: NOW - 1000, v: 5 }, { t: NOW, v: 5 }]);
    expect(next!.get("B_002")!.points).toEqual([{ t: NOW, v: 7 }]);
  });

  it.each<[string, number]>([
    ["a coil or discrete row", NaN],
    ["a row whose element is NaN", NaN],
  ])("skips %s, which yields no number", (_, value) => {
    const before = map(series("C_000", pts(NOW - 10)));
    expect(sampleSeries(before, rows([{ name: "C_000", numeric: value }]), NOW, 60)).toBeNull();
  });

  it("skips a series whose row is gone and stores nothing when no series changed", () => {
    expect(sampleSeries(map(series("Gone_001")), rows([{ name: "Other_001", numeric: 1 }]), NOW, 60)).toBeNull();
  });

  it("changes only the series that got a point, and keeps the others as they were", () => {
    const gone = series("Gone_001", pts(NOW - 10));
    const next = sampleSeries(map(gone, series("Here_001")), rows([{ name: "Here_001", numeric: 1 }]), NOW, 60);
    expect(next!.get("Gone_001")).toBe(gone);
    expect(next!.get("Here_001")!.points).toEqual([{ t: NOW, v: 1 }]);
  });

  it("takes the first row of a name", () => {
    const next = sampleSeries(map(series("D_001")), rows([{ name: "D_001", numeric: 1 }, { name: "D_001", numeric: 2 }]), NOW, 60);
    expect(next!.get("D_001")!.points).toEqual([{ t: NOW, v: 1 }]);
  });

  it("does nothing without trended tags", () => {
    expect(sampleSeries(new Map(), rows([{ name: "A", numeric: 1 }]), NOW, 60)).toBeNull();
  });
});

describe("adding and removing tags", () => {
  it("adds with the palette colour of the current count and the row's number as first point", () => {
    let s: TrendSeriesMap = new Map();
    for (let i = 0; i < 9; i++) s = toggleSeries(s, `T_${i}`, rows([{ name: `T_${i}`, numeric: i * 1.5 }]), NOW);
    expect([...s.values()].map((x) => x.color)).toEqual([...TREND_PALETTE, TREND_PALETTE[0]]);
    expect(s.get("T_3")!.points).toEqual([{ t: NOW, v: 4.5 }]);
  });

  it.each<[string, { name: string; numeric: number }[]]>([
    ["no row of that name", []],
    ["a row that shows no number", [{ name: "X", numeric: NaN }]],
  ])("starts at 0 with %s", (_, list) => {
    expect(toggleSeries(new Map(), "X", rows(list), NOW).get("X")!.points).toEqual([{ t: NOW, v: 0 }]);
  });

  it("removes a trended tag with its points; a tag added after takes the colour at the current count", () => {
    let s: TrendSeriesMap = new Map();
    for (const n of ["A", "B", "C"]) s = toggleSeries(s, n, rows([]), NOW);
    s = toggleSeries(s, "A", rows([]), NOW);
    s = toggleSeries(s, "B", rows([]), NOW);
    s = toggleSeries(s, "D", rows([]), NOW);
    expect([...s.values()].map((x) => [x.name, x.color])).toEqual([
      ["C", TREND_PALETTE[2]],
      ["D", TREND_PALETTE[1]],
    ]);
  });
});

describe("one point per second", () => {
  const s = (sec: number, ms = 0) => NOW + sec * 1000 + ms;
  it.each<[string, TrendPoint[], number, { time: number; value: number }[]]>([
    ["two samples in one second draw as the later one", [{ t: s(0, 100), v: 1 }, { t: s(0, 900), v: 2 }], s(-60), [{ time: s(0) / 1000, value: 2 }]],
    ["seconds ascend", [{ t: s(1), v: 1 }, { t: s(2, 500), v: 2 }], s(-60), [{ time: s(1) / 1000, value: 1 }, { time: s(2) / 1000, value: 2 }]],
    ["points before the cutoff are left out, one at it is kept", [{ t: s(-31), v: 1 }, { t: s(-30), v: 2 }], s(-30), [{ time: s(-30) / 1000, value: 2 }]],
    ["no point in the window gives no data", [{ t: s(-100), v: 1 }], s(-30), []],
  ])("%s", (_, points, cutoff, data) => {
    expect(bucketBySecond(points, cutoff)).toEqual(data);
  });

  it("at 100 ms a poll, 500 points make 50 bars", () => {
    const points = Array.from({ length: 500 }, (_, i) => ({ t: NOW + i * 100, v: i }));
    const data = bucketBySecond(points, NOW + 50_000 - 300_000);
    expect(data).toHaveLength(50);
    expect(barSeconds([data, data.slice(10)])).toHaveLength(50);
  });

  it("the bars are the seconds of all series together, oldest first, each once", () => {
    const at = (...secs: number[]) => secs.map((time) => ({ time, value: 0 }));
    expect(barSeconds([at(3, 5, 9), at(1, 5, 7), []])).toEqual([1, 3, 5, 7, 9]);
  });

  // Bars 100..109 before; a view over them from 2.5 to 7.5 shows the seconds 102.5..107.5.
  const before = Array.from({ length: 10 }, (_, i) => 100 + i);
  it.each<[string, number[], number, number | null]>([
    ["the same bars keep the view", before, 7.5, 7.5],
    ["newer seconds at the right leave it on the same seconds", [...before, 110, 111], 7.5, 7.5],
    ["seconds aged out at the left move it left by as many bars", before.slice(3), 7.5, 4.5],
    ["both at once", [...before.slice(3), 110], 7.5, 4.5],
    ["a view wholly before the first bar moves with the bars", before.slice(3), -2, -5],
    ["the newest seconds gone with a removed line: an older shared second holds it", before.slice(0, 6), 7.5, 7.5],
    ["no second in common: nothing to hold it to", [200, 201], 7.5, null],
    ["no bars any more", [], 7.5, null],
  ])("%s", (_, after, end, kept) => {
    expect(keptViewEnd(end, before, after)).toBe(kept);
  });
});

describe("chart looks and the follow test", () => {
  it.each<[number, string]>([
    [30, "30s"],
    [60, "1m"],
    [300, "5m"],
  ])("the window of %d s reads %s", (sec, label) => {
    expect(windowLabel(sec)).toBe(label);
  });

  it.each<[string, string, string]>([
    ["dark", "#6b7280", "rgba(255,255,255,0.05)"],
    ["light", "#9ca3af", "rgba(0,0,0,0.06)"],
    ["anything else", "#6b7280", "rgba(255,255,255,0.05)"],
  ])("the %s theme has its axis and grid colours", (theme, axis, grid) => {
    expect(chartColors(theme)).toMatchObject({ axisText: axis, grid });
  });

  it.each<[string, { from: number; to: number }, number, boolean]>([
    ["fitted with the right offset", { from: 0, to: 61 }, 50, true],
    ["the newest bar just at the right edge", { from: 10, to: 49 }, 50, true],
    ["scrolled back past the newest bar", { from: 0, to: 40 }, 50, false],
    ["scrolled wholly before the first point", { from: -40, to: -12 }, 50, false],
    ["nothing drawn yet", { from: -10, to: 10 }, 0, true],
  ])("%s: follows is %s", (_, range, bars, follows) => {
    expect(followsLiveData(range, bars)).toBe(follows);
  });
});
