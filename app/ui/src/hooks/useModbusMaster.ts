import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { invoke } from "../ipc";
import { errorText } from "../lib/errorText";
import { useAppStore } from "../store/useAppStore";
import type { ConnectConfig, TagArg, TagValue } from "../types/backend";

export interface ModbusMaster {
  connected: boolean;
  setConnected: (connected: boolean) => void;
  /** The connected state now, for handlers that run after an await (the rendered `connected` may be older). */
  isConnected: () => boolean;
  /** True while a connect is outstanding. */
  loading: boolean;
  /** The last successful "read_tags" reply. */
  values: TagValue[];
  /** True while the last read failed: `values` are not live but those of the last good read (if any). */
  stale: boolean;
  /** When `values` were read (the page's clock), or null before the first good read of a connection. */
  readAt: number | null;
  error: string | null;
  pollCount: number;
  /** Milliseconds of the last successful read. */
  latency: number;
  /** True when connected; false when refused or cancelled. */
  connect: (config: ConnectConfig) => Promise<boolean>;
  /** Gives up the outstanding connect: the page forgets it and the back end is told to drop it. */
  cancel: () => void;
  disconnect: () => Promise<void>;
  /** The reply, or the empty list on failure. */
  readTags: (tags: TagArg[]) => Promise<TagValue[]>;
  writeTag: (tag: TagArg, value: number) => Promise<void>;
  startPolling: (tags: TagArg[], intervalMs: number) => void;
  stopPolling: () => void;
}

export interface MasterOptions {
  /**
   * Called where a read succeeds, while the page is connected, with that read's reply, the poll count
   * it made and its latency in whole milliseconds: the poll line is written here, not by watching state.
   */
  onPoll?: (reply: TagValue[], pollCount: number, latencyMs: number) => void;
}

const LOST = "Connection lost: ";

/**
 * The text to show when a rejection means the device connection is gone, else null. The back end
 * says so itself ("Connection lost: …", having dropped the client); "Not connected" while the page
 * counts itself connected means the same: nothing is left to poll.
 */
export function lostConnectionText(rejection: string, pageConnected: boolean): string | null {
  if (rejection.startsWith(LOST)) return rejection;
  if (rejection === "Not connected" && pageConnected) return LOST + rejection;
  return null;
}

/**
 * The page's side of the master connection: the four master commands and the poll timer.
 *
 * The back end serves one exchange per connection at a time and answers any other with "Not
 * connected", so this hook sends one exchange at a time: a poll tick is skipped while a read or a
 * write is still outstanding (a slow device gets no pile-up of reads, and the poll count counts
 * reads that were made), and a read or write asked for meanwhile waits for its turn.
 *
 * Failures are reported where they happen: each rejection becomes `error` (the status bar) and one
 * error line of the communication log, a text repeated by a run of failures only once. A failed read
 * leaves the last values on show but marks them `stale`; a lost connection stops the polling and
 * leaves the page disconnected, ready to connect again.
 *
 * Cancel forgets the outstanding connect and tells the back end to give it up ("disconnect"); the
 * back end then closes whatever that connect still makes and answers it "Connect abandoned: …",
 * which the page ignores. So the next connect goes out at once.
 */
export function useModbusMaster({ onPoll }: MasterOptions = {}): ModbusMaster {
  const [connected, setConnectedState] = useState(false);
  const [loading, setLoading] = useState(false);
  const [values, setValues] = useState<TagValue[]>([]);
  const [stale, setStale] = useState(false);
  const [readAt, setReadAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [pollCount, setPollCount] = useState(0);
  const [latency, setLatency] = useState(0);

  const connectedNow = useRef(false);
  const count = useRef(0);
  const pollHandler = useRef(onPoll);
  useLayoutEffect(() => {
    pollHandler.current = onPoll;
  });
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  /** Connect attempts are numbered; `cancel` gives up the current one by moving the number on. */
  const attempt = useRef(0);
  /** The "disconnect" of the last Cancel: a later connect goes out after it, never before. */
  const cancelled = useRef<Promise<void>>(Promise.resolve());
  /** Exchanges run one after the other; `queued` counts those started or waiting. */
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);
  /** The error text last written to the log; the same text again is written only after a success. */
  const logged = useRef<string | null>(null);
  /** Moves on whenever the page's connection ends: a read asked for before then leaves no trace. */
  const session = useRef(0);

  const setConnected = useCallback((c: boolean) => {
    connectedNow.current = c;
    setConnectedState(c);
  }, []);
  const isConnected = useCallback(() => connectedNow.current, []);

  const fail = useCallback((text: string) => {
    setError(text);
    if (text !== logged.current) useAppStore.getState().addLog("error", text);
    logged.current = text;
  }, []);
  const clearError = useCallback(() => {
    setError(null);
    logged.current = null;
  }, []);

  const exclusive = useCallback(<T>(exchange: () => Promise<T>): Promise<T> => {
    queued.current++;
    const run = tail.current.then(exchange).finally(() => queued.current--);
    tail.current = run.catch(() => {});
    return run;
  }, []);

  const stopPolling = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  // The timer must not outlive the page's component.
  useEffect(() => stopPolling, [stopPolling]);

  /** The page's side of a connection that has ended: no timer, no values, no count. */
  const ended = useCallback(() => {
    session.current++;
    stopPolling();
    setConnected(false);
    setValues([]);
    count.current = 0;
    setPollCount(0);
    setStale(false);
    setReadAt(null);
    setLoading(false);
  }, [setConnected, stopPolling]);

  /** A rejection of a read or write: a lost connection ends the connection; any other is shown. */
  const rejected = useCallback(
    (e: unknown) => {
      const text = errorText(e);
      const lost = lostConnectionText(text, connectedNow.current);
      if (lost !== null) ended();
      fail(lost ?? text);
      return lost !== null;
    },
    [ended, fail],
  );

  const connect = useCallback(
    async (config: ConnectConfig) => {
      const mine = ++attempt.current;
      const givenUp = () => mine !== attempt.current;
      setLoading(true);
      clearError();
      await cancelled.current;
      if (givenUp()) return false;
      const result = await invoke("connect", { config }).then(
        () => true as const,
        (e: unknown) => errorText(e),
      );
      // A given-up attempt leaves no trace: the back end has closed what it made.
      if (givenUp()) return false;
      setLoading(false);
      if (result === true) {
        setStale(false);
        setReadAt(null);
        setConnected(true);
        return true;
      }
      setConnected(false);
      fail(result);
      return false;
    },
    [clearError, fail, setConnected],
  );

  const cancel = useCallback(() => {
    attempt.current++;
    session.current++;
    // Not awaited: the page is disconnected at once, whatever the back end answers.
    cancelled.current = invoke("disconnect").then(
      () => {},
      () => {},
    );
    setLoading(false);
    setConnected(false);
    clearError();
  }, [clearError, setConnected]);

  const readTags = useCallback(
    (tags: TagArg[]) => {
      const mine = session.current;
      const over = () => mine !== session.current;
      return exclusive(async () => {
        // A poll that waited its turn past a Disconnect is not sent; one answered after it is not shown.
        if (over()) return [];
        const start = performance.now();
        try {
          const reply = await invoke("read_tags", { tags });
          if (over()) return [];
          const ms = Math.round(performance.now() - start);
          count.current += 1;
          setValues(reply);
          setLatency(ms);
          setPollCount(count.current);
          setStale(false);
          setReadAt(Date.now());
          clearError();
          if (connectedNow.current) pollHandler.current?.(reply, count.current, ms);
          return reply;
        } catch (e) {
          if (over()) return [];
          // Values, latency and count stay; the values are no longer live.
          if (!rejected(e)) setStale(true);
          return [];
        }
      });
    },
    [clearError, exclusive, rejected],
  );

  const writeTag = useCallback(
    (tag: TagArg, value: number) =>
      exclusive(async () => {
        try {
          await invoke("write_tag", { tag, value });
          clearError();
        } catch (e) {
          rejected(e);
        }
      }),
    [clearError, exclusive, rejected],
  );

  const startPolling = useCallback(
    (tags: TagArg[], intervalMs: number) => {
      stopPolling();
      timer.current = setInterval(() => {
        // Skip this tick while an exchange is outstanding or waiting.
        if (queued.current === 0) void readTags(tags);
      }, intervalMs);
      void readTags(tags);
    },
    [readTags, stopPolling],
  );

  const disconnect = useCallback(async () => {
    stopPolling();
    await invoke("disconnect").catch(() => {});
    ended();
  }, [ended, stopPolling]);

  return {
    connected,
    setConnected,
    isConnected,
    loading,
    values,
    stale,
    readAt,
    error,
    pollCount,
    latency,
    connect,
    cancel,
    disconnect,
    readTags,
    writeTag,
    startPolling,
    stopPolling,
  };
}
