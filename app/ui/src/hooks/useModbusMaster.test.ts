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

type Reads = ReturnType<typeof deferred<unknown[]>>[];

/** Fake timers, and a bridge whose reads each wait for the test to answer them: answers the list they wait in. */
function readsAnsweredByTest(writeTag: () => unknown): Reads {
  const reads: Reads = [];
  vi.useFakeTimers();
  bridge = installFakeBridge({
    read_tags: () => {
      const d = deferred<unknown[]>();
      reads.push(d);
      return d.promise;
    },
    write_tag: writeTag,
    disconnect: () => null,
  });
  return reads;
}
const readCalls = () => bridge.calls.filter((c) => c.cmd === "read_tags").length;

describe("polling", () => {
  let reads: Reads;
  beforeEach(() => {
    reads = readsAnsweredByTest(() => null);
  });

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

  it.each([
    ["answered", (d: Reads[number]) => d.resolve([{ Float64: 9 }])],
    ["refused", (d: Reads[number]) => d.reject("Not connected")],
  ])("a read out at Disconnect and %s afterwards, and one still waiting then, leave the page as it is", async (_, settle) => {
    const { result } = renderHook(() => useModbusMaster());
    act(() => result.current.setConnected(true));
    act(() => result.current.startPolling(tags, 100));
    await flush();
    // A write waits behind the outstanding read, and a read asked for meanwhile waits behind both.
    let written = false;
    act(() => void result.current.writeTag(tags[0], 5).then(() => (written = true)));
    act(() => void result.current.readTags(tags));
    await act(async () => void (await result.current.disconnect()));
    await act(async () => settle(reads[0]));
    await flush();
    // The user's write still goes out; the waiting poll does not.
    expect(written).toBe(true);
    expect(readCalls()).toBe(1);
    expect([result.current.connected, result.current.values, result.current.pollCount, result.current.stale, result.current.error]).toEqual([
      false,
      [],
      0,
      false,
      null,
    ]);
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

  it.each<[string, (d: ReturnType<typeof deferred>) => void]>([
    ["is abandoned by the back end", (d) => d.reject("Connect abandoned: a newer connect or a disconnect came first")],
    ["fails with its own error", (d) => d.reject("Connection failed: Connection timed out (os error 110)")],
    ["succeeds after all", (d) => d.resolve(null)],
  ])("Cancel tells the back end at once, the next connect does not wait, and a given-up connect that %s leaves no trace", async (_, settle) => {
    const { result } = renderHook(() => useModbusMaster());
    let first: boolean | undefined;
    act(() => void result.current.connect(config).then((a) => (first = a)));
    await flush();
    act(() => result.current.cancel());
    expect([result.current.loading, result.current.connected]).toEqual([false, false]);
    expect(cmds()).toEqual(["connect", "disconnect"]);

    let second: boolean | undefined;
    act(() => void result.current.connect({ ...config, port: 1503 }).then((a) => (second = a)));
    await flush();
    // Out at once, while the first is still unanswered.
    expect(cmds()).toEqual(["connect", "disconnect", "connect"]);
    expect(bridge.calls[2].args).toEqual({ config: { ...config, port: 1503 } });
    await act(async () => connects[1].resolve(null));
    expect([second, result.current.connected, result.current.loading]).toEqual([true, true, false]);

    await act(async () => settle(connects[0]));
    await flush();
    expect(first).toBe(false);
    expect([result.current.connected, result.current.loading, result.current.error]).toEqual([true, false, null]);
    expect(cmds()).toEqual(["connect", "disconnect", "connect"]);
  });
});

describe("failures", () => {
  let reads: Reads;
  beforeEach(() => {
    reads = readsAnsweredByTest(() => Promise.reject("Connection lost: Connection reset by peer"));
  });

  /** Polls every 100 ms, connected, with one good read answered. */
  async function polling(onPoll?: (reply: unknown[], count: number, ms: number) => void) {
    const hook = renderHook(() => useModbusMaster({ onPoll }));
    act(() => hook.result.current.setConnected(true));
    act(() => hook.result.current.startPolling(tags, 100));
    await flush();
    await act(async () => reads[0].resolve([{ Float64: 1 }]));
    return hook;
  }
  const tick = () => act(async () => vi.advanceTimersByTime(100));

  it("marks the values of the last good read stale while reads fail, and live again after the next good one", async () => {
    const { result } = await polling();
    expect([result.current.stale, result.current.readAt]).toEqual([false, expect.any(Number)]);
    const readAt = result.current.readAt;
    await tick();
    await act(async () => reads[1].reject("Timeout: no reply within 5 s (holding registers 0)"));
    expect([result.current.stale, result.current.values, result.current.pollCount, result.current.readAt]).toEqual([true, [{ Float64: 1 }], 1, readAt]);
    expect(result.current.connected).toBe(true);
    await tick();
    await act(async () => reads[2].resolve([{ Float64: 2 }]));
    expect([result.current.stale, result.current.values, result.current.pollCount, result.current.error]).toEqual([false, [{ Float64: 2 }], 2, null]);
  });

  it.each<[string, string, string]>([
    ["the back end's loss", "Connection lost: connection closed by peer", "Connection lost: connection closed by peer"],
    ["no connection left while the page counts itself connected", "Not connected", "Connection lost: Not connected"],
  ])("%s stops the polling and leaves the page disconnected, saying the connection is lost", async (_, rejection, shown) => {
    const { result } = await polling();
    await tick();
    await act(async () => reads[1].reject(rejection));
    expect([result.current.connected, result.current.values, result.current.pollCount, result.current.stale, result.current.error]).toEqual([false, [], 0, false, shown]);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(readCalls()).toBe(2);
  });

  it("a write that finds the connection lost ends it too", async () => {
    const { result } = await polling();
    await act(async () => void (await result.current.writeTag(tags[0], 1)));
    expect([result.current.connected, result.current.error]).toEqual([false, "Connection lost: Connection reset by peer"]);
    await act(async () => vi.advanceTimersByTime(1000));
    expect(readCalls()).toBe(1);
  });

  it("hands each good read to onPoll with its count and latency, only while connected", async () => {
    const seen: [unknown[], number, number][] = [];
    const { result } = await polling((reply, count, ms) => seen.push([reply, count, ms]));
    expect(seen).toEqual([[[{ Float64: 1 }], 1, expect.any(Number)]]);
    act(() => result.current.setConnected(false));
    await tick();
    await act(async () => reads[1].resolve([{ Float64: 2 }]));
    expect(result.current.pollCount).toBe(2);
    expect(seen).toHaveLength(1);
  });
});
