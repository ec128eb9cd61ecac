import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { Channel, invoke, listen } from "./index";
import { invokeRaw } from "./invoke";
import type { QuorvaneInternals } from "./bridge";

// A stand-in for the shell's bridge object: records calls and lets a test deliver messages.
function fakeBridge() {
  const callbacks = new Map<number, (m: unknown) => void>();
  const calls: { cmd: string; args: unknown }[] = [];
  let next = 1;
  let nextEvent = 100;
  const bridge: QuorvaneInternals = {
    invoke(cmd, args) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === "plugin:event|listen") return Promise.resolve(nextEvent++);
      if (cmd === "Connect") return Promise.reject("Command Connect not found");
      return Promise.resolve(null);
    },
    transformCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  return { bridge, calls, callbacks };
}

let fake: ReturnType<typeof fakeBridge>;
beforeEach(() => {
  fake = fakeBridge();
  window.__QUORVANE_INTERNALS__ = fake.bridge;
});
afterEach(() => {
  delete window.__QUORVANE_INTERNALS__;
});

describe("ipc", () => {
  it("rejects with the bridge's error text itself", async () => {
    await expect(invokeRaw("Connect")).rejects.toBe("Command Connect not found");
  });

  it("listen registers a callback and its unlisten removes it and tells the shell", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("tcp-event", (e) => seen.push(e.payload));
    const { handler } = fake.calls[0].args as { handler: number };
    fake.callbacks.get(handler)!({ event: "tcp-event", id: 100, payload: 7 });
    expect(seen).toEqual([7]);

    unlisten();
    expect(fake.callbacks.has(handler)).toBe(false);
    expect(fake.calls[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "tcp-event", eventId: 100 } });
  });

  it("a channel travels as its callback id and receives messages", async () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    await invoke("plugin:updater|download_and_install", { rid: 1, onEvent: channel });
    expect(fake.calls[0].args).toEqual({ rid: 1, onEvent: `__CHANNEL__:${channel.id}` });
    fake.callbacks.get(channel.id)!({ event: "Finished" });
    expect(got).toEqual([{ event: "Finished" }]);
  });
});
