export { invoke } from "./commands";
export type { BackendCommands, CommandArgs, CommandName, CommandReply, Commands, SerialCommands, ShellCommands } from "./commands";
export { listen } from "./event";
export type { Event, UnlistenFn } from "./event";
export { Channel } from "./channel";
export { appVersion, center, currentMonitor, setSize } from "./window";
export type { Monitor } from "./window";
