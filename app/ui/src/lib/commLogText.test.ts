import { describe, expect, it } from "vitest";
import type { LogEntry, LogKind } from "../types/log";
import { logCopyText, logCsv, logLineText, pollLine } from "./commLogText";
import { longTime, shortTime } from "./timeText";

const at = new Date(2025, 2, 14, 9, 26, 53, 120).getTime();
const entry = (direction: LogKind, message: string, timestamp = at): LogEntry => ({ timestamp, direction, message });

describe("poll line", () => {
  it.each<[string, number, { name: string; value: string }[], number, string | null]>([
    ["several rows read first…last (n regs)", 1, [{ name: "Voltage_2999", value: "230.5" }, { name: "Voltage_3001", value: "231.0" }], 12.6, "Poll #1: Voltage_2999…Voltage_3001 (2 regs) (13ms)"],
    ["one row reads name=value", 1, [{ name: "Temperature_3025", value: "23.50" }], 12.6, "Poll #1: Temperature_3025=23.50 (13ms)"],
    ["a row without a number keeps its dash", 7, [{ name: "Flow_010", value: "—" }], 4, "Poll #7: Flow_010=— (4ms)"],
    [
      "eighteen rows of six blocks name the first and the last",
      42,
      Array.from({ length: 18 }, (_, i) => ({ name: `R_${String(i).padStart(3, "0")}`, value: "0" })),
      0,
      "Poll #42: R_000…R_017 (18 regs) (0ms)",
    ],
    ["no rows write no line", 3, [], 5, null],
  ])("%s", (_, count, rows, latency, line) => {
    expect(pollLine(count, rows, latency)).toBe(line);
  });
});

describe("log copies and CSV", () => {
  it.each<[LogKind, string]>([
    ["tx", "TX"],
    ["rx", "RX"],
    ["info", "──"],
    ["error", "✗"],
  ])("a %s line copies as time, label %s and message", (kind, label) => {
    expect(logLineText(entry(kind, "Connected"))).toBe(`${shortTime(at)} ${label} Connected`);
  });

  it("Copy All joins the lines by a line feed, without one after the last", () => {
    const text = logCopyText([entry("info", "a"), entry("error", "b")]);
    expect(text).toBe(`${shortTime(at)} ── a\n${shortTime(at)} ✗ b`);
  });

  it.each<[string, string, string]>([
    ["a plain message", "Connected", '"Connected"'],
    ["double quotes are doubled inside the cell's quotes", 'Wrote "on" to "Pump"', '"Wrote ""on"" to ""Pump"""'],
    ["commas stay inside the quotes", "a,b,,c", '"a,b,,c"'],
    ["line feeds stay inside the quotes", "first\nsecond", '"first\nsecond"'],
    ["an empty message is an empty quoted cell", "", '""'],
  ])("exports %s", (_, message, cell) => {
    expect(logCsv([entry("rx", message)])).toBe(`Timestamp,Direction,Message\n${longTime(at)},RX,${cell}`);
  });

  it("exports error lines with ✗ and info lines with ──, oldest first, no line end after the last", () => {
    const csv = logCsv([entry("error", "Not connected", at), entry("info", "Disconnected", at + 1)]);
    expect(csv).toBe(`Timestamp,Direction,Message\n${longTime(at)},✗,"Not connected"\n${longTime(at + 1)},──,"Disconnected"`);
    expect(csv.endsWith("\n")).toBe(false);
  });

  it("an empty log exports the header alone", () => {
    expect(logCsv([])).toBe("Timestamp,Direction,Message");
  });
});
