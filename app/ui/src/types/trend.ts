export interface TrendPoint {
  /** Wall-clock milliseconds since the Unix epoch. */
  t: number;
  v: number;
}

/** One charted tag. */
export interface TrendSeries {
  name: string;
  color: string;
  points: TrendPoint[];
}

/** Series by tag name, in the order the tags were added. */
export type TrendSeriesMap = Map<string, TrendSeries>;
