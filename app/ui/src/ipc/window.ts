import { invoke } from "./commands";

export type { Monitor } from "./commands";

export const currentMonitor = () => invoke("plugin:window|current_monitor");

/** Sets the inner size of the window in logical pixels. */
export const setSize = (width: number, height: number) =>
  invoke("plugin:window|set_size", { value: { Logical: { width, height } } });

export const center = () => invoke("plugin:window|center");

export const appVersion = () => invoke("plugin:app|version");
