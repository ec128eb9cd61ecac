import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TREND_PALETTE } from "../lib/trend";
import type { Theme } from "../types/master";
import type { TrendSeries } from "../types/trend";

// The chart kit draws on a canvas, which jsdom lacks; this records what the view asks of it and tells
// range changes as the kit does: a view of `shown` bar positions whose right end lies `rightOffset`
// positions past the newest bar, told when the bars change under it and when the user scrolls it. What
// the view asks of the kit's time scale (a fit, a scroll) waits for the kit's next draw, `draw`, as in
// the kit. The real kit is driven by the browser tests.
interface FakeLine {
  options: Record<string, unknown>;
  data: { time: number; value: number }[] | null;
  removed: boolean;
}
type Range = { from: number; to: number } | null;
interface FakeChart {
  options: Record<string, unknown>;
  lines: FakeLine[];
  fits: number;
  removed: boolean;
  rightOffset: number;
  asked: number[];
  rangeHandlers: ((r: Range) => void)[];
  range: () => Range;
  scroll: (rightOffset: number) => void;
  draw: () => void;
}
const SHOWN = 40;
const charts: FakeChart[] = [];

vi.mock("lightweight-charts", async (importOriginal) => {
  const real = await importOriginal<typeof import("lightweight-charts")>();
  return {
    ...real,
    createChart: (_el: HTMLElement, options: Record<string, unknown>) => {
      const bars = () => new Set(c.lines.filter((l) => !l.removed).flatMap((l) => (l.data ?? []).map((p) => p.time))).size;
      let told: Range = null;
      const tell = () => {
        const r = c.range();
        if (JSON.stringify(r) === JSON.stringify(told)) return;
        told = r;
        c.rangeHandlers.forEach((h) => h(r));
      };
      const c: FakeChart = {
        options,
        lines: [],
        fits: 0,
        removed: false,
        rightOffset: 12,
        asked: [],
        rangeHandlers: [],
        range: () => (bars() === 0 ? null : { from: bars() - 1 + c.rightOffset - SHOWN + 1, to: bars() - 1 + c.rightOffset }),
        scroll: (rightOffset) => {
          c.rightOffset = rightOffset;
          tell();
        },
        draw: () => c.asked.splice(0).forEach((rightOffset) => c.scroll(rightOffset)),
      };
      charts.push(c);
      return {
        addSeries: (_def: unknown, opts: Record<string, unknown>) => {
          const line: FakeLine = { options: opts, data: null, removed: false };
          c.lines.push(line);
          return {
            setData: (d: FakeLine["data"]) => {
              line.data = d;
              tell();
            },
            _line: line,
          };
        },
        removeSeries: (s: { _line: FakeLine }) => {
          s._line.removed = true;
          tell();
        },
        remove: () => (c.removed = true),
        timeScale: () => ({
          fitContent: () => {
            c.fits++;
            c.asked.push(12);
          },
          getVisibleLogicalRange: () => c.range(),
          scrollToPosition: (p: number) => c.asked.push(p),
          subscribeVisibleLogicalRangeChange: (h: FakeChart["rangeHandlers"][number]) => c.rangeHandlers.push(h),
          unsubscribeVisibleLogicalRangeChange: (h: FakeChart["rangeHandlers"][number]) =>
            (c.rangeHandlers = c.rangeHandlers.filter((x) => x !== h)),
        }),
      };
    },
  };
});

const { TrendChart, chartLocale } = await import("./TrendChart");

const NOW = 1_750_000_000_000;
const live = (c: FakeChart) => c.lines.filter((l) => !l.removed);
const last = () => charts[charts.length - 1];

beforeEach(() => {
  charts.length = 0;
  vi.useFakeTimers({ toFake: ["Date", "requestAnimationFrame"] });
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

function view(series: TrendSeries[], { windowSec = 60, theme = "dark" as Theme, onRemove = vi.fn(), onWindowChange = vi.fn() } = {}) {
  const props = { series, windowSec, theme, onRemove, onWindowChange };
  const r = render(<TrendChart {...props} />);
  return { ...r, props, update: (p: Partial<typeof props>) => r.rerender(<TrendChart {...props} {...p} />) };
}

const s = (name: string, color: string, points: [number, number][]): TrendSeries => ({ name, color, points: points.map(([t, v]) => ({ t: NOW + t, v })) });

describe("TrendChart", () => {
  it("without series shows only its invitation and draws no chart", () => {
    view([]);
    expect(screen.getByText('Click "Add" on a tag row to add it to the trend')).toBeInTheDocument();
    expect(screen.queryByRole("img")).toBeNull();
    expect(charts).toHaveLength(0);
  });

  it.each<[Theme, string, string, string]>([
    ["dark", "#6b7280", "rgba(255,255,255,0.05)", "rgba(255,255,255,0.08)"],
    ["light", "#9ca3af", "rgba(0,0,0,0.06)", "rgba(0,0,0,0.08)"],
  ])("creates the chart in the %s theme's colours", (theme, text, grid, crosshair) => {
    view([s("A_000", TREND_PALETTE[0], [[0, 1]])], { theme });
    expect(screen.getByRole("img", { name: "Trend chart showing live data" })).toBeInTheDocument();
    const o = last().options;
    expect(o.layout).toMatchObject({ textColor: text, attributionLogo: false, background: { color: "transparent" } });
    expect(o.grid).toEqual({ vertLines: { color: grid }, horzLines: { color: grid } });
    expect(o.crosshair).toMatchObject({ mode: 0, vertLine: { width: 1, style: 2, color: crosshair }, horzLine: { width: 1, style: 2, color: crosshair } });
    expect(o.rightPriceScale).toEqual({ borderColor: grid, scaleMargins: { top: 0.1, bottom: 0.1 } });
    expect(o.timeScale).toEqual({ borderColor: grid, timeVisible: true, secondsVisible: true, rightOffset: 12, barSpacing: 6 });
    expect(o.autoSize).toBe(true);
  });

  it("draws one curved line per series, in order, from the points in the window, one per second", () => {
    view(
      [
        s("A_000", "#3b82f6", [[-70_000, 1], [-59_000, 2], [-1_900, 3], [-1_100, 4], [0, 5]]),
        s("B_001", "", [[-100_000, 9]]),
      ],
      { windowSec: 60 },
    );
    const [a, b] = live(last());
    expect(a.options).toEqual({ color: "#3b82f6", lineWidth: 1.5, lineType: 2, lastValueVisible: false, priceLineVisible: false, title: "A_000" });
    const sec = (ms: number) => Math.floor((NOW + ms) / 1000);
    expect(a.data).toEqual([
      { time: sec(-59_000), value: 2 },
      { time: sec(-1_900), value: 4 },
      { time: sec(0), value: 5 },
    ]);
    // A series without colour takes the palette's by position; one with no point in the window gets no data.
    expect(b.options.color).toBe(TREND_PALETTE[1]);
    expect(b.data).toBeNull();
    expect(last().fits).toBe(1);
  });

  it.each<[string | undefined, string]>([
    ["de-DE", "de-DE"],
    ["en-GB", "en-GB"],
    ["C", "en-US"],
    ["POSIX", "en-US"],
    ["", "en-US"],
    [undefined, "en-US"],
  ])("formats its labels in the engine's language %s as %s; a tag Intl refuses falls back", (language, locale) => {
    expect(chartLocale(language)).toBe(locale);
    // The kit formats with the locale it is given; a refused tag would throw on every draw.
    expect(() => new Intl.NumberFormat(chartLocale(language)).format(1.5)).not.toThrow();
  });

  it("rebuilds every line on each refresh instead of adding to them", () => {
    const { update } = view([s("A_000", "#3b82f6", [[0, 1]])]);
    update({ series: [s("A_000", "#3b82f6", [[0, 1], [1000, 2]])] });
    expect(last().lines.map((l) => l.removed)).toEqual([true, false]);
    expect(live(last())[0].data).toHaveLength(2);
  });

  it("a narrower window hides older points at once", () => {
    const series = [s("A_000", "#3b82f6", [[-200_000, 1], [-40_000, 2], [-10_000, 3]])];
    const { update } = view(series, { windowSec: 300 });
    expect(live(last())[0].data).toHaveLength(3);
    update({ windowSec: 30 });
    expect(live(last())[0].data!.map((p) => p.value)).toEqual([3]);
  });

  const RESET = { name: "Reset chart view to follow live data" };
  const seconds = (n: number, from = 0): [number, number][] => Array.from({ length: n }, (_, i) => [(from - n + 1 + i) * 1000, i]);

  it("stops following when the user scrolls the newest point out of view; Reset follows again", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { update } = view([s("A_000", "#3b82f6", seconds(50))]);
    const chart = last();
    act(() => chart.draw());
    expect(screen.queryByRole("button", RESET)).toBeNull();
    // The user scrolls back: the newest of 50 bars (index 49) leaves the view.
    act(() => chart.scroll(-9));
    expect(screen.getByRole("button", RESET)).toHaveTextContent("Reset");
    const fits = chart.fits;
    update({ series: [s("A_000", "#3b82f6", seconds(51, 1))] });
    expect(chart.fits).toBe(fits);
    await user.click(screen.getByRole("button", RESET));
    expect(chart.fits).toBeGreaterThan(fits);
    expect(screen.queryByRole("button", RESET)).toBeNull();
  });

  it("a fit that moves nothing does not swallow the user's next move", () => {
    view([s("A_000", "#3b82f6", seconds(50))]);
    act(() => last().scroll(-9));
    expect(screen.getByRole("button", RESET)).toBeInTheDocument();
  });

  // 50 bars, the view's right end half a bar before the newest: the user has just scrolled it out of view.
  it.each<[string, [number, number][], number]>([
    ["a new second", seconds(51, 1), 48.5],
    ["a new second while the oldest ages out", seconds(50, 1), 47.5],
    ["no new second", seconds(50), 48.5],
  ])("with %s, a refresh keeps the user's view on the same seconds and does not follow again", (_, after, end) => {
    const { update } = view([s("A_000", "#3b82f6", seconds(50)), s("B_001", "#ef4444", seconds(50))]);
    const chart = last();
    act(() => chart.scroll(-0.5));
    expect(screen.getByRole("button", RESET)).toBeInTheDocument();
    const fits = chart.fits;
    update({ series: [s("A_000", "#3b82f6", after), s("B_001", "#ef4444", after)] });
    act(() => chart.draw());
    expect(chart.range()?.to).toBe(end);
    expect(screen.getByRole("button", RESET)).toBeInTheDocument();
    expect(chart.fits).toBe(fits);
  });

  it("two refreshes before the chart draws keep the view on the same seconds", () => {
    const { update } = view([s("A_000", "#3b82f6", seconds(50))]);
    const chart = last();
    act(() => chart.draw());
    act(() => chart.scroll(-0.5));
    update({ series: [s("A_000", "#3b82f6", seconds(51, 1))] });
    update({ series: [s("A_000", "#3b82f6", seconds(51, 2))] });
    act(() => chart.draw());
    // The newest bar was 49 at the scroll; after two new seconds and one aged out, the same second is 48.
    expect(chart.range()?.to).toBe(47.5);
    expect(screen.getByRole("button", RESET)).toBeInTheDocument();
  });

  it("is created anew in the new colours when the theme changes, and removed when it goes", () => {
    const { update, unmount } = view([s("A_000", "#3b82f6", [[0, 1]])], { theme: "dark" });
    update({ theme: "light" });
    expect(charts.map((c) => [c.removed, (c.options.layout as { textColor: string }).textColor])).toEqual([
      [true, "#6b7280"],
      [false, "#9ca3af"],
    ]);
    expect(live(charts[1])).toHaveLength(1);
    unmount();
    expect(charts[1].removed).toBe(true);
  });

  it("shows a legend chip per series whose × removes it, and the window buttons", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { props } = view([s("A_000", "#3b82f6", [[0, 1]]), s("B_001", "#ef4444", [[0, 2]])], { windowSec: 60 });
    expect(screen.getByText("A_000").querySelector(".trend__swatch")).toHaveStyle({ background: "#3b82f6" });
    await user.click(screen.getByRole("button", { name: "Remove B_001 from trend" }));
    expect(props.onRemove).toHaveBeenCalledWith("B_001");
    expect(["30s", "1m", "5m"].map((l) => screen.getByRole("button", { name: l }).getAttribute("aria-pressed"))).toEqual(["false", "true", "false"]);
    await user.click(screen.getByRole("button", { name: "5m" }));
    expect(props.onWindowChange).toHaveBeenCalledWith(300);
  });
});
