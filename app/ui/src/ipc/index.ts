export { invoke } from "./invoke";
export { listen } from "./event";
export type { Event, UnlistenFn } from "./event";
export { Channel } from "./channel";
export { appVersion, center, currentMonitor, setSize } from "./window";
export type { Monitor } from "./window";
