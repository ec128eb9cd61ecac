import type { SerialConfig } from "../types/serial";

/** Baud-rate presets, in list order. */
export const BAUD_PRESETS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200] as const;

export const isBaudPreset = (baud: number) => (BAUD_PRESETS as readonly number[]).includes(baud);

/** The serial settings record the serial commands take. */
export function serialConfig(port: string, baud: number, dataBits: number, stopBits: number, parity: string): SerialConfig {
  return { port_name: port, baud_rate: baud, data_bits: dataBits, stop_bits: stopBits, parity };
}
