import { useEffect, useLayoutEffect, useRef } from "react";
import { pollLine, type PollLineRows } from "../lib/commLogText";
import { useAppStore } from "../store/useAppStore";

/**
 * Writes the poll line "Poll #{count}: … ({latency}ms)" whenever the master's poll count changes
 * while it is connected in master mode; the rows are those of every block, read at that moment.
 */
export function usePollLog(active: boolean, pollCount: number, latencyMs: number, rows: PollLineRows) {
  const latest = useRef({ active, latencyMs, rows });
  useLayoutEffect(() => {
    latest.current = { active, latencyMs, rows };
  });

  useEffect(() => {
    const { active, latencyMs, rows } = latest.current;
    if (!active || pollCount <= 0) return;
    const line = pollLine(pollCount, rows, latencyMs);
    if (line) useAppStore.getState().addLog("rx", line);
  }, [pollCount]);
}
