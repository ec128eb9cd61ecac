import type { QuorvaneInternals } from "../ipc/bridge";

/**
 * A command's answer in a test: a value, a promise, or a thrown text for a rejection. `send` delivers
 * a message to the channel the call's arguments carry (the updater's progress), as the shell does.
 */
export type FakeHandler = (args: Record<string, unknown>, send: (message: unknown) => void) => unknown;

/**
 * The one stand-in for the shell's bridge object in unit tests. It records every call in order and
 * answers each command with its handler, or "Command {cmd} not found" as the router does. Events work
 * as the shell's: "plugin:event|listen" registers the page's callback (or is refused with
 * `failListen`), `emit` delivers a payload to every live listener of an event, `listening` names the
 * events that have one; channels deliver through `send`.
 */
export function installFakeBridge(handlers: Record<string, FakeHandler> = {}, { failListen = false } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const callbacks = new Map<number, (m: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 1000;

  const builtIn: Record<string, FakeHandler> = {
    "plugin:event|listen": (a) => {
      if (failListen) throw "Command plugin:event|listen not allowed by ACL";
      const id = nextEvent++;
      listeners.set(id, { event: String(a.event), handler: Number(a.handler) });
      return id;
    },
    "plugin:event|unlisten": (a) => {
      listeners.delete(Number(a.eventId));
      return null;
    },
  };

  const bridge: QuorvaneInternals = {
    invoke(cmd, args) {
      // The arguments as the shell receives them: JSON, so a later change by the page is not seen.
      const a = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers[cmd] ?? builtIn[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      const channel = Object.values(a).find((v) => typeof v === "string" && v.startsWith("__CHANNEL__:")) as string | undefined;
      const send = (m: unknown) => callbacks.get(Number(channel?.split(":")[1]))?.(m);
      try {
        return Promise.resolve(h(a, send));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn as (m: unknown) => void);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  window.__QUORVANE_INTERNALS__ = bridge;

  return {
    calls,
    /** Delivers `payload` to every live listener of `event`. */
    emit(event: string, payload: unknown) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
    /** The events that have a live listener, sorted, once per listener. */
    listening: () => [...listeners.values()].filter((l) => callbacks.has(l.handler)).map((l) => l.event).sort(),
    /** Callbacks the page holds registered (event handlers and open channels). */
    callbackCount: () => callbacks.size,
    remove: () => delete window.__QUORVANE_INTERNALS__,
  };
}

export type FakeBridge = ReturnType<typeof installFakeBridge>;
