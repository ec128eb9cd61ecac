import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../ipc";
import { errorText } from "../lib/errorText";
import type { ConnectConfig, TagArg, TagValue } from "../types/backend";

export interface ModbusMaster {
  connected: boolean;
  setConnected: (connected: boolean) => void;
  /** True while a connect is outstanding. */
  loading: boolean;
  /** The last "read_tags" reply. */
  values: TagValue[];
  error: string | null;
  pollCount: number;
  /** Milliseconds of the last successful read. */
  latency: number;
  /** True when connected; false when refused or cancelled. */
  connect: (config: ConnectConfig) => Promise<boolean>;
  /** Gives up the outstanding connect as far as the page is concerned. */
  cancel: () => void;
  disconnect: () => Promise<void>;
  /** The reply, or the empty list on failure. */
  readTags: (tags: TagArg[]) => Promise<TagValue[]>;
  writeTag: (tag: TagArg, value: number) => Promise<void>;
  startPolling: (tags: TagArg[], intervalMs: number) => void;
  stopPolling: () => void;
}

/**
 * The page's side of the master connection: the four master commands and the poll timer.
 *
 * The back end serves one exchange per connection at a time and answers any other with "Not
 * connected", so this hook sends one exchange at a time: a poll tick is skipped while a read or a
 * write is still outstanding (a slow device gets no pile-up of reads, and the poll count counts
 * reads that were made), and a read or write asked for meanwhile waits for its turn.
 *
 * A connect given up with `cancel` still completes in the back end. When it succeeds there, the
 * page closes that connection with "disconnect", so page and back end agree; and a later connect
 * waits until the given-up one has settled, so that its late client can never take the place of
 * the new one.
 */
export function useModbusMaster(): ModbusMaster {
  const [connected, setConnected] = useState(false);
  const [loading, setLoading] = useState(false);
  const [values, setValues] = useState<TagValue[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [pollCount, setPollCount] = useState(0);
  const [latency, setLatency] = useState(0);

  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  /** Connect attempts are numbered; `cancel` gives up the current one by moving the number on. */
  const attempt = useRef(0);
  /** Settles once every given-up connect has ended and any connection it made is closed. */
  const abandoned = useRef<Promise<void>>(Promise.resolve());
  /** Exchanges run one after the other; `queued` counts those started or waiting. */
  const tail = useRef<Promise<unknown>>(Promise.resolve());
  const queued = useRef(0);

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

  /** The outcome of the outstanding connect: true, or the rejection's text. */
  const outstanding = useRef<Promise<true | string> | null>(null);

  const connect = useCallback(async (config: ConnectConfig) => {
    const mine = ++attempt.current;
    const givenUp = () => mine !== attempt.current;
    setLoading(true);
    setError(null);
    await abandoned.current;
    if (givenUp()) return false;
    const outcome = invoke("connect", { config }).then(
      () => true as const,
      (e: unknown) => errorText(e),
    );
    outstanding.current = outcome;
    const result = await outcome;
    // A given-up attempt changes nothing on the page; `cancel` took care of its connection.
    if (givenUp()) return false;
    outstanding.current = null;
    setLoading(false);
    if (result === true) {
      setConnected(true);
      return true;
    }
    setError(result);
    setConnected(false);
    return false;
  }, []);

  const cancel = useCallback(() => {
    attempt.current++;
    const late = outstanding.current;
    outstanding.current = null;
    if (late) {
      // A connect that still succeeds leaves a client in the back end's slot: close it.
      const previous = abandoned.current;
      abandoned.current = Promise.all([previous, late]).then(async ([, result]) => {
        if (result === true) await invoke("disconnect").catch(() => {});
      });
    }
    setLoading(false);
    setConnected(false);
    setError(null);
  }, []);

  const readTags = useCallback(
    (tags: TagArg[]) =>
      exclusive(async () => {
        const start = performance.now();
        try {
          const reply = await invoke("read_tags", { tags });
          setValues(reply);
          setLatency(Math.round(performance.now() - start));
          setPollCount((n) => n + 1);
          setError(null);
          return reply;
        } catch (e) {
          setError(errorText(e));
          return [];
        }
      }),
    [exclusive],
  );

  const writeTag = useCallback(
    (tag: TagArg, value: number) =>
      exclusive(async () => {
        try {
          await invoke("write_tag", { tag, value });
          setError(null);
        } catch (e) {
          setError(errorText(e));
        }
      }),
    [exclusive],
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
    setConnected(false);
    setValues([]);
    setPollCount(0);
    setLoading(false);
  }, [stopPolling]);

  return {
    connected,
    setConnected,
    loading,
    values,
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
