/** Kind of a communication-log line. */
export type LogKind = "tx" | "rx" | "info" | "error";

/** One line of the communication log. */
export interface LogEntry {
  /** Milliseconds since the Unix epoch, the page's clock when the line was written. */
  timestamp: number;
  direction: LogKind;
  message: string;
}
