import { invoke } from "./invoke";

export interface Monitor {
  name: string | null;
  size: { width: number; height: number }; // physical pixels
  position: { x: number; y: number };
  scaleFactor: number;
}

export const currentMonitor = () => invoke<Monitor | null>("plugin:window|current_monitor");

/** Sets the inner size of the window in logical pixels. */
export const setSize = (width: number, height: number) =>
  invoke<null>("plugin:window|set_size", { value: { Logical: { width, height } } });

export const center = () => invoke<null>("plugin:window|center");

export const appVersion = () => invoke<string>("plugin:app|version");
