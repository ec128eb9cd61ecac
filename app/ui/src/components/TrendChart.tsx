import {
  ColorType,
  CrosshairMode,
  LineSeries,
  LineStyle,
  LineType,
  createChart,
  type DeepPartial,
  type ChartOptions,
  type IChartApi,
  type ISeriesApi,
  type LineWidth,
  type LogicalRange,
  type UTCTimestamp,
} from "lightweight-charts";
import { useEffect, useRef, useState } from "react";
import { barSeconds, bucketBySecond, type ChartPoint, chartColors, followsLiveData, keptViewEnd, paletteColor, TREND_WINDOWS, windowLabel } from "../lib/trend";
import type { Theme } from "../types/master";
import type { TrendSeries } from "../types/trend";
import "./logToolbar.css";
import "./TrendChart.css";

interface TrendChartProps {
  /** The series in the order they were added. */
  series: TrendSeries[];
  onRemove: (name: string) => void;
  windowSec: number;
  onWindowChange: (sec: number) => void;
  theme: Theme;
}

/**
 * The locale the chart formats its labels in. The kit takes the engine's language as it is, and a
 * process started under LANG=C reports "C", which the kit's number formatting refuses with a
 * RangeError on every draw: nothing would be drawn. A tag Intl does not know falls back to en-US.
 */
export function chartLocale(language: string | undefined = navigator.language): string {
  try {
    if (language && Intl.NumberFormat.supportedLocalesOf([language]).length > 0) return language;
  } catch {
    // an invalid tag
  }
  return "en-US";
}

function chartOptions(theme: Theme): DeepPartial<ChartOptions> {
  const c = chartColors(theme);
  const crosshairLine = { width: 1 as LineWidth, style: LineStyle.Dashed, color: c.crosshair };
  return {
    autoSize: true,
    localization: { locale: chartLocale() },
    layout: { background: { type: ColorType.Solid, color: "transparent" }, textColor: c.axisText, attributionLogo: false },
    grid: { vertLines: { color: c.grid }, horzLines: { color: c.grid } },
    crosshair: { mode: CrosshairMode.Normal, vertLine: crosshairLine, horzLine: crosshairLine },
    rightPriceScale: { borderColor: c.grid, scaleMargins: { top: 0.1, bottom: 0.1 } },
    timeScale: { borderColor: c.grid, timeVisible: true, secondsVisible: true, rightOffset: 12, barSpacing: 6 },
  };
}

/** Live values of the trended tags, one line each, over the last 30 s, 1 min or 5 min. */
export function TrendChart({ series, onRemove, windowSec, onWindowChange, theme }: TrendChartProps) {
  const container = useRef<HTMLDivElement>(null);
  const chart = useRef<IChartApi | null>(null);
  const lines = useRef<ISeriesApi<"Line">[]>([]);
  // The seconds of the chart's bars as last drawn, oldest first.
  const seconds = useRef<number[]>([]);
  // Set before the chart's own fit, so the range change it causes does not read as the user's.
  const ownChange = useRef(false);
  // Set while a refresh rebuilds the lines: every range change in that time is the chart's own.
  const rebuilding = useRef(false);
  // The right end of the view over `seconds`: as the chart last told it, or as a refresh last asked for it.
  const viewEnd = useRef<number | null>(null);
  const [following, setFollowing] = useState(true);
  // The follow state as last decided. A refresh can run before the render that carries a new decision,
  // and must not fit a view the user has just moved away.
  const followingNow = useRef(true);
  const setFollow = (follows: boolean) => {
    followingNow.current = follows;
    setFollowing(follows);
  };
  const hasSeries = series.length > 0;

  // The chart lives while there is something to draw; a theme change builds it anew in the new colours.
  useEffect(() => {
    if (!hasSeries || !container.current) return;
    const c = createChart(container.current, chartOptions(theme));
    chart.current = c;
    const onRange = (range: LogicalRange | null) => {
      if (rebuilding.current || !range) return;
      viewEnd.current = range.to;
      const follows = followsLiveData(range, seconds.current.length);
      // The fit always brings the newest bar into view; a range without it is the user's, not the fit's.
      // A fit that leaves the range as it was tells nothing, so its mark lasts until a following range comes.
      if (ownChange.current) {
        ownChange.current = false;
        if (follows) return;
      }
      setFollow(follows);
    };
    c.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    return () => {
      c.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      c.remove();
      chart.current = null;
      lines.current = [];
      seconds.current = [];
      viewEnd.current = null;
    };
  }, [theme, hasSeries]);

  function rebuild(c: IChartApi, data: ChartPoint[][]) {
    for (const line of lines.current) c.removeSeries(line);
    lines.current = series.map((s, i) => {
      const line = c.addSeries(LineSeries, {
        color: s.color || paletteColor(i),
        lineWidth: 1.5 as LineWidth,
        lineType: LineType.Curved,
        lastValueVisible: false,
        priceLineVisible: false,
        title: s.name,
      });
      if (data[i].length > 0) line.setData(data[i].map((p) => ({ time: p.time as UTCTimestamp, value: p.value })));
      return line;
    });
  }

  function fit(c: IChartApi) {
    ownChange.current = true;
    c.timeScale().fitContent();
  }

  // Refresh on every render: the lines are rebuilt from the stored points (at most 500 a series).
  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    const scale = c.timeScale();
    // Asked before the rebuild starts, the chart tells a move of the user's that it has not yet told, as the user's.
    scale.getVisibleLogicalRange();
    const before = seconds.current;
    const cutoff = Date.now() - windowSec * 1000;
    const data = series.map((s) => bucketBySecond(s.points, cutoff));
    rebuilding.current = true;
    try {
      rebuild(c, data);
      seconds.current = barSeconds(data);
      // Emptied and refilled, the chart keeps a scrolled view at the same distance from the newest bar, which
      // moves it through time with every new second; the user's view stays on the seconds it showed. The chart
      // scrolls there at its next draw, so a second refresh before it builds on the view asked for, not on the
      // chart's; told then, that view reads as what it is, one away from the live data.
      const end = viewEnd.current !== null && !followingNow.current ? keptViewEnd(viewEnd.current, before, seconds.current) : null;
      if (end !== null) scale.scrollToPosition(end - (seconds.current.length - 1), false);
      // The chart works its range out when next asked or drawn; asked now, it tells the change while it is still its own.
      const told = scale.getVisibleLogicalRange();
      viewEnd.current = end ?? told?.to ?? null;
    } finally {
      rebuilding.current = false;
    }
    if (series.length > 0 && followingNow.current) fit(c);
  });

  const reset = () => {
    setFollow(true);
    if (chart.current) fit(chart.current);
  };

  return (
    <div className="trend">
      <div className="log-toolbar">
        <div className="trend__legend">
          {series.map((s, i) => (
            <span key={s.name} className="trend__chip">
              <span className="trend__swatch" style={{ background: s.color || paletteColor(i) }} aria-hidden="true" />
              {s.name}
              <button type="button" className="trend__remove" aria-label={`Remove ${s.name} from trend`} onClick={() => onRemove(s.name)}>
                ×
              </button>
            </span>
          ))}
        </div>
        <span className="log-toolbar__spacer" />
        {!following && hasSeries && (
          <button type="button" className="log-btn" aria-label="Reset chart view to follow live data" onClick={reset}>
            Reset
          </button>
        )}
        {TREND_WINDOWS.map((w) => (
          <button key={w} type="button" className="log-btn log-btn--fill" aria-pressed={windowSec === w} onClick={() => onWindowChange(w)}>
            {windowLabel(w)}
          </button>
        ))}
      </div>
      {hasSeries ? (
        <div className="trend__chart" ref={container} role="img" aria-label="Trend chart showing live data" />
      ) : (
        <div className="log-empty">Click "Add" on a tag row to add it to the trend</div>
      )}
    </div>
  );
}
