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
import { bucketBySecond, chartColors, distinctSeconds, followsLiveData, paletteColor, TREND_WINDOWS, windowLabel } from "../lib/trend";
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
  const bars = useRef(0);
  // Set before the chart's own fit, so the range change it causes does not read as the user's.
  const ownChange = useRef(false);
  const [following, setFollowing] = useState(true);
  const hasSeries = series.length > 0;

  // The chart lives while there is something to draw; a theme change builds it anew in the new colours.
  useEffect(() => {
    if (!hasSeries || !container.current) return;
    const c = createChart(container.current, chartOptions(theme));
    chart.current = c;
    const onRange = (range: LogicalRange | null) => {
      if (ownChange.current) {
        ownChange.current = false;
        return;
      }
      if (range) setFollowing(followsLiveData(range, bars.current));
    };
    c.timeScale().subscribeVisibleLogicalRangeChange(onRange);
    return () => {
      c.timeScale().unsubscribeVisibleLogicalRangeChange(onRange);
      c.remove();
      chart.current = null;
      lines.current = [];
    };
  }, [theme, hasSeries]);

  // Refresh on every render: the lines are rebuilt from the stored points (at most 500 a series).
  useEffect(() => {
    const c = chart.current;
    if (!c) return;
    for (const line of lines.current) c.removeSeries(line);
    const cutoff = Date.now() - windowSec * 1000;
    const data = series.map((s) => bucketBySecond(s.points, cutoff));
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
    bars.current = distinctSeconds(data);
    if (series.length > 0 && following) fit(c);
  });

  function fit(c: IChartApi) {
    ownChange.current = true;
    c.timeScale().fitContent();
    // A fit that leaves the range as it was fires no change; the mark must not swallow the user's next move.
    requestAnimationFrame(() => requestAnimationFrame(() => (ownChange.current = false)));
  }

  const reset = () => {
    setFollowing(true);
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
