import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { PollLineRow } from "../lib/commLogText";
import { useAppStore } from "../store/useAppStore";
import { usePollLog } from "./usePollLog";

const rows: PollLineRow[] = [
  { name: "Voltage_2999", value: "230.5" },
  { name: "Voltage_3001", value: "231.0" },
];
const messages = () => useAppStore.getState().log.map((e) => `${e.direction} ${e.message}`);

function setup(active: boolean, pollCount: number, latency: number, r: PollLineRow[]) {
  return renderHook((p) => usePollLog(p.active, p.pollCount, p.latency, p.rows), { initialProps: { active, pollCount, latency, rows: r } });
}

describe("usePollLog", () => {
  it("writes one rx line per change of the poll count, with the rows and latency of that read", () => {
    const { rerender } = setup(true, 1, 12.6, rows);
    rerender({ active: true, pollCount: 1, latency: 12.6, rows: [rows[0]] });
    rerender({ active: true, pollCount: 2, latency: 3, rows: [{ name: "Temperature_3025", value: "23.50" }] });
    expect(messages()).toEqual(["rx Poll #1: Voltage_2999…Voltage_3001 (2 regs) (13ms)", "rx Poll #2: Temperature_3025=23.50 (3ms)"]);
  });

  it.each<[string, boolean, number, PollLineRow[]]>([
    ["in slave mode or while disconnected", false, 5, rows],
    ["at the count 0 of a disconnect", true, 0, rows],
    ["without rows", true, 5, []],
  ])("writes nothing %s", (_, active, count, r) => {
    setup(active, count, 1, r);
    expect(messages()).toEqual([]);
  });
});
