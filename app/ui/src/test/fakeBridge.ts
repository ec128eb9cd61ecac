import type { QuorvaneInternals } from "../ipc/bridge";

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the shell's bridge object in unit tests: records every call in order and answers
 * each command with its handler (a value, a promise, or a thrown text for a rejection).
 */
export function installFakeBridge(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const bridge: QuorvaneInternals = {
    invoke(cmd, args) {
      const a = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
      calls.push({ cmd, args: a });
      const h = handlers[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(a));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback: () => 1,
    unregisterCallback: () => {},
  };
  window.__QUORVANE_INTERNALS__ = bridge;
  return { calls, remove: () => delete window.__QUORVANE_INTERNALS__ };
}
