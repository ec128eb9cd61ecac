// Texts of the traffic view: function names, address ranges, the gap column, frame chips and the
// copied and exported forms of both lists.
import type { TcpEvent, TrafficEntry } from "../types/backend";
import { csvQuote, csvText } from "./csv";
import { hexWord } from "./hex";
import { longTime } from "./timeText";

export const FUNCTION_NAMES: Readonly<Record<number, string>> = {
  1: "Read Coils",
  2: "Read Discrete",
  3: "Read Holding",
  4: "Read Input",
  5: "Write Coil",
  6: "Write Single",
  15: "Write Coils",
  16: "Write Multiple",
};

export const functionName = (code: number) => FUNCTION_NAMES[code] ?? `FC${code}`;

/** The address alone for lengths 0 and 1, else "first-last". */
export const addressRange = (address: number, length: number) => (length <= 1 ? String(address) : `${address}-${address + length - 1}`);

/** "Read Holding (FC03)". */
export const functionDetail = (code: number) => `${functionName(code)} (FC${hexWord(code, 2)})`;

/** "40-43 (0x0028)". */
export const addressDetail = (address: number, length: number) => `${addressRange(address, length)} (0x${hexWord(address)})`;

export const registersDetail = (length: number) => `${length} word${length > 1 ? "s" : ""}`;

/** The gap to the previous shown entry: empty for the first, "<1ms" below a millisecond. */
export function deltaText(ms: number, previousMs: number | undefined): string {
  if (previousMs === undefined) return "";
  const gap = ms - previousMs;
  return gap < 1 ? "<1ms" : `${Math.round(gap)}ms`;
}

/**
 * The items of a data text, each shown as a chip "0x" + item in capitals: one leading "[" and one
 * trailing "]" removed, double quotes removed, split at ", ", one leading "0x" removed from each.
 * ["0x0001", "0x00FF"] gives 0001 and 00FF; [] gives nothing.
 */
export function frameItems(data: string): string[] {
  let s = data;
  if (s.startsWith("[")) s = s.slice(1);
  if (s.endsWith("]")) s = s.slice(0, -1);
  s = s.replaceAll('"', "");
  return s
    .split(", ")
    .map((p) => (p.startsWith("0x") ? p.slice(2) : p))
    .filter((p) => p !== "");
}

/**
 * Whether a data text carries frame words to show as chips: a list of registers or bits, or a lone
 * register word of a single write. The other texts (count=6, coil=ON, the retry note) are no frame
 * contents and are shown as they stand.
 */
export const hasFrameItems = (data: string) => /^\[.*\]$/s.test(data) || /^0x[0-9A-Fa-f]+$/.test(data);

export const chipText = (item: string) => `0x${item.toUpperCase()}`;

export function matchesTrafficFilter(e: TrafficEntry, direction: "TX" | "RX" | null, text: string): boolean {
  if (direction !== null && e.direction !== direction) return false;
  if (text === "") return true;
  const needle = text.toLowerCase();
  return (
    functionName(e.function_code).toLowerCase().includes(needle) ||
    String(e.address).includes(needle) ||
    e.data.toLowerCase().includes(needle) ||
    String(e.length).includes(needle)
  );
}

export type Tone = "danger" | "success" | "warn" | "muted";

/** Colour of a connection event's type: "connecting" is muted, "connect" success. */
export function eventTone(eventType: string): Tone {
  const t = eventType.toLowerCase();
  if (t.includes("error") || t.includes("fail") || t === "disconnect") return "danger";
  if (t === "connect") return "success";
  if (t.includes("timeout")) return "warn";
  return "muted";
}

export function trafficCopyText(entries: readonly TrafficEntry[]): string {
  return entries
    .map(
      (e) =>
        `${longTime(e.timestamp)} ${e.direction} ${functionName(e.function_code)} addr=${addressRange(e.address, e.length)} len=${e.length} ${e.data}`,
    )
    .join("\n");
}

export function tcpCopyText(events: readonly TcpEvent[]): string {
  return events.map((e) => `${longTime(e.timestamp)} ${e.event_type} ${e.detail}`).join("\n");
}

export function trafficCsv(entries: readonly TrafficEntry[]): string {
  return csvText(
    "Timestamp,Direction,FunctionCode,Function,Address,AddressRange,Length,Data",
    entries.map((e) =>
      [
        longTime(e.timestamp),
        e.direction,
        e.function_code,
        csvQuote(functionName(e.function_code)),
        e.address,
        csvQuote(addressRange(e.address, e.length)),
        e.length,
        csvQuote(e.data),
      ].join(","),
    ),
  );
}

export function tcpCsv(events: readonly TcpEvent[]): string {
  return csvText(
    "Timestamp,Event,Detail",
    events.map((e) => `${longTime(e.timestamp)},${csvQuote(e.event_type)},${csvQuote(e.detail)}`),
  );
}

export const trafficFileName = (stamp: string) => `modbus-traffic-${stamp}.csv`;
export const tcpFileName = (stamp: string) => `modbus-tcp-events-${stamp}.csv`;
