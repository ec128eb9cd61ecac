import type { BackendEvents } from "../types/backend";
import { internals } from "./bridge";
import { invoke } from "./commands";

export interface Event<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to an event of the back end; resolves with the function that stops listening. */
export async function listen<E extends keyof BackendEvents>(
  event: E,
  handler: (e: Event<BackendEvents[E]>) => void,
): Promise<UnlistenFn> {
  const bridge = internals();
  const callback = bridge.transformCallback((m) => handler(m as Event<BackendEvents[E]>));
  let eventId: number;
  try {
    eventId = await invoke("plugin:event|listen", { event, handler: callback });
  } catch (e) {
    bridge.unregisterCallback(callback);
    throw e;
  }
  return () => {
    bridge.unregisterCallback(callback);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}
