// The typed command interface: every command the page sends, with its argument object and its reply.
// A misspelt name or a wrong argument shape is a compile error; components never build messages.
import type {
  ConnectConfig,
  ScanResult,
  SimDeviceProfile,
  SlaveConfigArg,
  TagArg,
  TagValue,
} from "../types/backend";
import type { BusScanResult, DetectReply, SerialConfig } from "../types/serial";
import type { DownloadEvent, UpdateDescription } from "../types/updates";
import type { Channel } from "./channel";
import { invokeRaw } from "./invoke";

type NoArgs = Record<string, never>;

/** The back end's fourteen commands. */
export interface BackendCommands {
  connect: { args: { config: ConnectConfig }; reply: null };
  disconnect: { args: NoArgs; reply: null };
  read_tags: { args: { tags: TagArg[] }; reply: TagValue[] };
  /** A value that is no number travels as null and is refused by the back end's argument check. */
  write_tag: { args: { tag: TagArg; value: number }; reply: null };
  slave_start: { args: { config: SlaveConfigArg }; reply: null };
  slave_stop: { args: NoArgs; reply: null };
  slave_read_registers: { args: { start: number; count: number }; reply: number[] };
  slave_write_register: { args: { address: number; value: number }; reply: null };
  sim_start: { args: { profile: SimDeviceProfile; intervalMs: number }; reply: null };
  sim_stop: { args: NoArgs; reply: null };
  /** One value per register definition; null for a value that is not finite. */
  sim_read_values: { args: NoArgs; reply: (number | null)[] };
  sim_lock_register: { args: { registerIndex: number; locked: boolean }; reply: null };
  sim_load_profile: { args: { profile: SimDeviceProfile }; reply: null };
  scan_network: { args: { subnet: string; port: number }; reply: ScanResult[] };
}

/**
 * Serial-line commands the serial forms send. This back end has none of them: each is answered
 * "Command {name} not found", which the forms show as their error line.
 */
export interface SerialCommands {
  list_serial_ports: { args: NoArgs; reply: string[] };
  auto_detect_rtu: { args: { portName: string; unitId: number }; reply: DetectReply | null };
  connect_rtu: { args: { serialConfig: SerialConfig; unitId: number; timeoutMs: number }; reply: unknown };
  connect_rtu_virtual: { args: { unitId: number }; reply: unknown };
  scan_bus: {
    args: { registerAddress: number; registerArea: string; startId: number; endId: number };
    reply: BusScanResult[];
  };
  stop_scan_bus: { args: NoArgs; reply: unknown };
  slave_start_rtu: { args: { serialConfig: SerialConfig; registerCount: number }; reply: unknown };
  /** Replies with the virtual port's path. */
  slave_start_rtu_virtual: { args: { registerCount: number }; reply: string };
}

/** Monitor as "plugin:window|current_monitor" reports it: sizes and positions in physical pixels. */
export interface Monitor {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  workArea?: { position: { x: number; y: number }; size: { width: number; height: number } };
  scaleFactor: number;
}

/** The shell's own commands the page uses (each granted by the capability). */
export interface ShellCommands {
  "plugin:window|current_monitor": { args: NoArgs; reply: Monitor | null };
  /** Sets the window's inner size. */
  "plugin:window|set_size": {
    args: { value: { Logical: { width: number; height: number } } | { Physical: { width: number; height: number } } };
    reply: null;
  };
  "plugin:window|center": { args: NoArgs; reply: null };
  "plugin:app|version": { args: NoArgs; reply: string };
  "plugin:updater|check": { args: NoArgs; reply: UpdateDescription | null };
  /** Resolves once the package is installed; progress arrives on the channel. */
  "plugin:updater|download_and_install": { args: { rid: number; onEvent: Channel<DownloadEvent> }; reply: null };
  "plugin:process|restart": { args: NoArgs; reply: null };
  /** Resolves with the event id; the callback id comes from the bridge's transformCallback. */
  "plugin:event|listen": { args: { event: string; handler: number }; reply: number };
  "plugin:event|unlisten": { args: { event: string; eventId: number }; reply: null };
}

export type Commands = BackendCommands & SerialCommands & ShellCommands;
export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandReply<N extends CommandName> = Commands[N]["reply"];

/** Commands without arguments may be called with the name alone. */
type ArgsParam<N extends CommandName> = CommandArgs<N> extends NoArgs ? [args?: NoArgs] : [args: CommandArgs<N>];

/**
 * Calls a command by name. Resolves with its reply (null for none); rejects with the error text
 * itself, a plain string.
 */
export function invoke<N extends CommandName>(name: N, ...args: ArgsParam<N>): Promise<CommandReply<N>> {
  return invokeRaw<CommandReply<N>>(name, (args[0] ?? {}) as Record<string, unknown>);
}
