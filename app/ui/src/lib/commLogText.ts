// Texts of the communication log: labels of its kinds, the copied and exported forms of its lines,
// and the poll line the root writes after each successful read.
import type { LogEntry, LogKind } from "../types/log";
import { csvQuote, csvText } from "./csv";
import { longTime, shortTime } from "./timeText";

export const KIND_LABELS: Record<LogKind, string> = { tx: "TX", rx: "RX", info: "──", error: "✗" };

/** One line as copied: short time, label and message separated by single blanks. */
export function logLineText(e: LogEntry): string {
  return `${shortTime(e.timestamp)} ${KIND_LABELS[e.direction]} ${e.message}`;
}

/** Every given line as copied, joined by line feeds. */
export function logCopyText(entries: readonly LogEntry[]): string {
  return entries.map(logLineText).join("\n");
}

export function logCsv(entries: readonly LogEntry[]): string {
  return csvText(
    "Timestamp,Direction,Message",
    entries.map((e) => `${longTime(e.timestamp)},${KIND_LABELS[e.direction]},${csvQuote(e.message)}`),
  );
}

export const logFileName = (stamp: string) => `modbus-log-${stamp}.csv`;

/** What the poll line needs of a value-table row. */
export interface PollLineRow {
  name: string;
  value: string;
}

/** The rows as the poll line reads them: a list or the value rows, which build only the rows asked for. */
export interface PollLineRows {
  readonly length: number;
  at(position: number): PollLineRow | undefined;
}

/**
 * "Poll #{count}: {rows} ({latency}ms)": one row reads name=value, several read first…last (n regs).
 * Without rows there is no line.
 */
export function pollLine(count: number, rows: PollLineRows, latencyMs: number): string | null {
  const first = rows.at(0);
  const last = rows.at(-1);
  if (!first || !last) return null;
  const shown = rows.length === 1 ? `${first.name}=${first.value}` : `${first.name}…${last.name} (${rows.length} regs)`;
  return `Poll #${count}: ${shown} (${Math.round(latencyMs)}ms)`;
}
