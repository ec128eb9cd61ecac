import { describe, expect, it } from "vitest";
import { fileStamp, longTime, shortTime } from "./timeText";

// Local times are built from local fields, so these hold in every time zone the tests run in.
const local = (h: number, m: number, s: number, ms: number) => new Date(2025, 2, 14, h, m, s, ms).getTime();

describe("time texts", () => {
  it.each<[string, number, string, string]>([
    ["midnight reads 00, not 24", local(0, 0, 0, 0), "00:00:00", "00:00:00.000"],
    ["single digits get a leading zero", local(9, 5, 3, 7), "09:05:03", "09:05:03.007"],
    ["the afternoon in 24-hour form", local(23, 59, 59, 999), "23:59:59", "23:59:59.999"],
    ["tens of milliseconds", local(13, 10, 0, 45), "13:10:00", "13:10:00.045"],
  ])("%s", (_, ms, short, long) => {
    expect([shortTime(ms), longTime(ms)]).toEqual([short, long]);
  });

  it.each<[number, string]>([
    [Date.UTC(2025, 2, 14, 9, 26, 53, 999), "2025-03-14T09-26-53"],
    [Date.UTC(2000, 0, 1, 0, 0, 0, 0), "2000-01-01T00-00-00"],
  ])("the file stamp of %d is the UTC time cut to seconds with dashes: %s", (ms, stamp) => {
    expect(fileStamp(ms)).toBe(stamp);
  });
});
