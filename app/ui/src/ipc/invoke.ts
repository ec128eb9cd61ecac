import { internals } from "./bridge";

/**
 * Calls a command by name without type checks; the page uses the typed `invoke` of commands.ts.
 * Resolves with its JSON result (null for none); rejects with the error text.
 */
export function invokeRaw<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}
