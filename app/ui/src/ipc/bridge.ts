// The object the shell injects before the page's scripts run. Only this folder touches it.

export interface QuorvaneInternals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  transformCallback(fn: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUORVANE_INTERNALS__?: QuorvaneInternals;
  }
}

export function internals(): QuorvaneInternals {
  const i = window.__QUORVANE_INTERNALS__;
  if (!i) throw "the command bridge is not available";
  return i;
}
