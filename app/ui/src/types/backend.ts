// Records exchanged with the back end's commands and events, in their JSON forms.

/** Word order of values that span several registers. */
export type Endianness = "big" | "little" | "swapped";

/** The tag types the back end decodes. */
export type DataType = "int16" | "uint16" | "int32" | "float32" | "float64";

/** The "config" argument of "connect", as the page sends it (the back end reads "host" as its ip). */
export interface ConnectConfig {
  host: string;
  port: number;
  unit_id: number;
  /** The back end ignores this and the next key; its request deadline is its own. */
  timeout_ms: number;
  poll_interval_ms: number;
  endianness: Endianness;
}

/** One tag of "read_tags" and the tag of "write_tag", keys in the order the page sends them. */
export interface TagArg {
  name: string;
  address: number;
  /** Registers per item; the back end ignores it and "area". */
  quantity: number;
  area: string;
  register_area: string;
  /** A tag type of the page; the back end refuses "string" with its argument error. */
  type: string;
  scale: number;
}

/**
 * One decoded value of a "read_tags" reply, e.g. {"Float64": 12.5}; null for a value that could not be
 * read. A tag whose block failed in an otherwise good poll also carries the cause, one line of text
 * ({"Float64": null, "error": "IllegalDataAddress"}).
 */
export type TagValue = (
  | { Uint16: number }
  | { Int16: number }
  | { Int32: number }
  | { Float32: number | null }
  | { Float64: number | null }
) & { error?: string };

/** The "config" argument of "slave_start". */
export interface SlaveConfigArg {
  port: number;
  unit_id: number;
  register_count: number;
  bind_addr: string;
}

/** One simulated quantity of a device template. */
export interface SimRegisterDef {
  name: string;
  unit: string;
  description: string;
  initial: number;
  min: number;
  max: number;
  drift: number;
  isCounter: boolean;
  counterRate: number;
  locked?: boolean;
}

/** A simulated device: the "profile" argument of "sim_start" and "sim_load_profile", and a device template. */
export interface SimDeviceProfile {
  id: string;
  manufacturer: string;
  model: string;
  description: string;
  baseAddress: number;
  registers: SimRegisterDef[];
}

/** One host of a "scan_network" reply. */
export interface ScanResult {
  ip: string;
  port_open: boolean;
  hostname: string | null;
}

/** Payload of "traffic-log": one request or response of the master. */
export interface TrafficEntry {
  timestamp: number;
  direction: "TX" | "RX";
  function_code: number;
  address: number;
  data: string;
  length: number;
}

/** Payload of "tcp-event". */
export interface TcpEvent {
  timestamp: number;
  event_type: string;
  detail: string;
}

/** Payload of "slave-log": one request the slave served, or "Server stopped". */
export interface SlaveLogEntry {
  timestamp: number;
  function_code: number;
  address: number;
  quantity: number;
  message: string;
}

/** The back end's event streams and their payloads. */
export interface BackendEvents {
  "traffic-log": TrafficEntry;
  "tcp-event": TcpEvent;
  "slave-log": SlaveLogEntry;
}
