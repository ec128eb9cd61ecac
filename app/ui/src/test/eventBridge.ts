import type { QuorvaneInternals } from "../ipc/bridge";

/**
 * A stand-in for the shell's bridge in unit tests of views that listen to the back end's events:
 * "plugin:event|listen" registers the page's callback, `emit` delivers a payload to every listener
 * of that event as the shell does, and `listening` tells which events have a live listener.
 */
export function installEventBridge({ failListen = false } = {}) {
  const callbacks = new Map<number, (m: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 100;
  const bridge: QuorvaneInternals = {
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      if (cmd === "plugin:event|listen") {
        if (failListen) return Promise.reject("Command plugin:event|listen not allowed by ACL");
        const id = nextEvent++;
        listeners.set(id, { event: a.event as string, handler: a.handler as number });
        return Promise.resolve(id);
      }
      if (cmd === "plugin:event|unlisten") {
        listeners.delete(a.eventId as number);
        return Promise.resolve(null);
      }
      return Promise.reject(`Command ${cmd} not found`);
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  window.__QUORVANE_INTERNALS__ = bridge;
  return {
    emit(event: string, payload: unknown) {
      for (const [id, l] of listeners) if (l.event === event) callbacks.get(l.handler)?.({ event, id, payload });
    },
    listening: () => [...listeners.values()].filter((l) => callbacks.has(l.handler)).map((l) => l.event).sort(),
    remove: () => delete window.__QUORVANE_INTERNALS__,
  };
}
