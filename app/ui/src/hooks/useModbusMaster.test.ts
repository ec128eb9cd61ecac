import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import type { ConnectConfig, TagArg } from "../types/backend";
import { useModbusMaster } from "./useModbusMaster";

const config: ConnectConfig = { host: "127.0.0.1", port: 1502, unit_id: 1, timeout_ms: 5000, poll_interval_ms: 100, endianness: "big" };
const tags: TagArg[] = [{ name: "T_000", address: 0, quantity: 1, area: "holding", register_area: "holding", type: "uint16", scale: 1 }];

/** A promise with its settle functions, to answer a command when the test says so. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const flush = () => act(async () => {});

let bridge: ReturnType<typeof installFakeBridge>;
afterEach(() => {
  bridge?.remove();
  vi.useRealTimers();
});

describe("polling", () => {
  let reads: ReturnType<typeof deferred<unknown[]>>[];
  beforeEach(() => {
    vi.useFakeTimers();
    reads = [];
    bridge = installFakeBridge({
      read_tags: () => {
        const d = deferred<unknown[]>();
        reads.push(d);
        return d.promise;
      },
      write_tag: () => null,
      disconnect: () => null,
    });
  });
  const readCalls = () => bridge.calls.filter((c) => c.cmd === "read_tags").length;

  it("skips ticks while a read is outstanding and counts only answered reads", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => result.current.startPolling(tags, 100));
    await flush();
    expect(readCalls()).toBe(1);
    // A device that takes 550 ms: five ticks pass without a second read.
    await act(async () => vi.advanceTimersByTime(550));
    expect(readCalls()).toBe(1);
    await act(async () => reads[0].resolve([{ Float64: 1 }]));
    await flush();
    expect(result.current.pollCount).toBe(1);
    expect(result.current.values).toEqual([{ Float64: 1 }]);
    // No skipped tick is made up for afterwards.
    expect(readCalls()).toBe(1);
    await act(async () => vi.advanceTimersByTime(100));
    expect(readCalls()).toBe(2);
    await act(async () => reads[1].resolve([{ Float64: 2 }]));
    expect(result.current.pollCount).toBe(2);
  });

  it("lets a write wait for the outstanding read instead of finding the connection busy", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => result.current.startPolling(tags, 100));
    await flush();
    let written = false;
    act(() => void result.current.writeTag(tags[0], 5).then(() => (written = true)));
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["read_tags"]);
    // Ticks meanwhile add nothing: the write is waiting.
    await act(async () => vi.advanceTimersByTime(300));
    await act(async () => reads[0].resolve([{ Float64: 1 }]));
    await flush();
    expect(written).toBe(true);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["read_tags", "write_tag"]);
  });

  it("keeps values, latency and count on a failed read and shows its text; the next read clears it", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => result.current.startPolling(tags, 100));
    await flush();
    await act(async () => reads[0].resolve([{ Float64: 1 }]));
    await act(async () => vi.advanceTimersByTime(100));
    await flush();
    await act(async () => reads[1].reject("Not connected"));
    expect(result.current.error).toBe("Not connected");
    expect([result.current.pollCount, result.current.values]).toEqual([1, [{ Float64: 1 }]]);
    await act(async () => vi.advanceTimersByTime(100));
    await flush();
    await act(async () => reads[2].resolve([{ Float64: 3 }]));
    expect([result.current.error, result.current.pollCount]).toEqual([null, 2]);
  });

  it("stops the timer on disconnect and clears values and count but keeps error and latency", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => result.current.startPolling(tags, 100));
    await flush();
    await act(async () => reads[0].resolve([{ Float64: 1 }]));
    act(() => result.current.setConnected(true));
    await act(async () => void (await result.current.disconnect()));
    expect([result.current.connected, result.current.values, result.current.pollCount]).toEqual([false, [], 0]);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(readCalls()).toBe(1);
  });
});

describe("connect and cancel", () => {
  let connects: ReturnType<typeof deferred>[];
  beforeEach(() => {
    connects = [];
    bridge = installFakeBridge({
      connect: () => {
        const d = deferred();
        connects.push(d);
        return d.promise;
      },
      disconnect: () => null,
    });
  });
  const cmds = () => bridge.calls.map((c) => c.cmd);

  it("answers true and is connected on success; on rejection shows the text", async () => {
    const { result } = renderHook(() => useModbusMaster());
    let answer: boolean | undefined;
    act(() => void result.current.connect(config).then((a) => (answer = a)));
    expect(result.current.loading).toBe(true);
    await flush();
    await act(async () => connects[0].reject("Connection failed: Connection refused"));
    expect([answer, result.current.connected, result.current.loading, result.current.error]).toEqual([false, false, false, "Connection failed: Connection refused"]);
    act(() => void result.current.connect(config).then((a) => (answer = a)));
    expect(result.current.error).toBe(null);
    await flush();
    await act(async () => connects[1].resolve(null));
    expect([answer, result.current.connected, result.current.loading]).toEqual([true, true, false]);
  });

  it("closes a cancelled connect that succeeds late, and changes nothing on the page", async () => {
    const { result } = renderHook(() => useModbusMaster());
    let answer: boolean | undefined;
    act(() => void result.current.connect(config).then((a) => (answer = a)));
    await flush();
    act(() => result.current.cancel());
    expect([result.current.loading, result.current.connected]).toEqual([false, false]);
    await act(async () => connects[0].resolve(null));
    await flush();
    expect(answer).toBe(false);
    expect(result.current.connected).toBe(false);
    expect(cmds()).toEqual(["connect", "disconnect"]);
  });

  it("sends nothing more when a cancelled connect fails late, and shows no error", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => void result.current.connect(config));
    await flush();
    act(() => result.current.cancel());
    await act(async () => connects[0].reject("Connection failed: timed out"));
    await flush();
    expect(result.current.error).toBe(null);
    expect(cmds()).toEqual(["connect"]);
  });

  it("holds a new connect until the cancelled one settled and its connection is closed", async () => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => void result.current.connect(config));
    await flush();
    act(() => result.current.cancel());
    let answer: boolean | undefined;
    act(() => void result.current.connect({ ...config, port: 1503 }).then((a) => (answer = a)));
    await flush();
    expect(result.current.loading).toBe(true);
    expect(cmds()).toEqual(["connect"]);
    await act(async () => connects[0].resolve(null));
    await flush();
    // The late client is closed first; only then the new connect goes out, so it is the one kept.
    expect(cmds()).toEqual(["connect", "disconnect", "connect"]);
    expect(bridge.calls[2].args).toEqual({ config: { ...config, port: 1503 } });
    await act(async () => connects[1].resolve(null));
    expect([answer, result.current.connected]).toEqual([true, true]);
  });
});
