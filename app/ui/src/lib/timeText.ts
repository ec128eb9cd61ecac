// Time texts of the logs. Times are shown as local times of day in 24-hour form, never with a date;
// file names carry the UTC time so that exports made in different zones sort the same way.

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** HH:MM:SS, local, 24-hour (midnight is 00, never 24). */
export function shortTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

/** HH:MM:SS.mmm, local, 24-hour. */
export function longTime(ms: number): string {
  return `${shortTime(ms)}.${pad(new Date(ms).getMilliseconds(), 3)}`;
}

/** The UTC time as ISO 8601 text cut to 19 characters, ":" replaced by "-": 2025-03-14T09-26-53. */
export function fileStamp(ms: number = Date.now()): string {
  return new Date(ms).toISOString().slice(0, 19).replaceAll(":", "-");
}
