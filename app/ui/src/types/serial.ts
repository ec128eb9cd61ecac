export type Parity = "none" | "even" | "odd";

/** Serial line settings sent with the serial commands. */
export interface SerialConfig {
  port_name: string;
  baud_rate: number;
  data_bits: number;
  stop_bits: number;
  parity: string;
}

/** Reply of "auto_detect_rtu" when a setting answered. */
export interface DetectReply {
  baud_rate: number;
  parity: string;
  stop_bits: number;
  data_bits: number;
}

/** One unit that answered a bus scan. */
export interface BusScanResult {
  unit_id: number;
  value: number;
}
