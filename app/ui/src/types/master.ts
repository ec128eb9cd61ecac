import type { Endianness } from "./backend";

export type Mode = "master" | "slave";
export type Transport = "tcp" | "rtu";
export type DisplayFormat = "dec" | "hex" | "bin";
export type Theme = "light" | "dark";
export type DragSide = "left" | "right" | "table";
export type MobileTab = "connect" | "data" | "blocks" | "template" | "log";
export type BottomTab = "log" | "traffic" | "trend";

export type { Endianness };

/** Values of the TCP connection form. */
export interface TcpFormValues {
  host: string;
  port: number;
  unitId: number;
  /** Milliseconds. */
  pollInterval: number;
}

/** The tag the write dialog is open for. */
export interface EditingTag {
  name: string;
  /** The 0-based register address. */
  address: number;
  /** "bool" for coil and discrete rows, else the row's tag type. */
  type: string;
  area: string;
  /** The row's exact value in decimal ("" when it shows none), not its display text: see ValueRow.exactValue. */
  currentValue: string;
}

/** One line of the value table. */
export interface ValueRow {
  name: string;
  /** The address as shown (formatAddress). */
  address: string;
  rawAddress: number;
  hex: string;
  type: string;
  /** Absent on the row of a "string" block. */
  area?: string;
  value: string;
  /**
   * The element's exact value in decimal whatever the display format (`exactValueText`), "" when it
   * holds no number; a "string" row's characters. The write dialog starts with it.
   */
  exactValue: string;
  /**
   * The number `value` is formatted from: the row's element of the last reply read with toNumber.
   * NaN where the row shows no number (coil and discrete rows, string blocks, missing elements);
   * the trend samples it, so the display format never changes what is recorded.
   */
  numeric: number;
  /**
   * Why the row has no value although the poll succeeded: the cause its block failed with
   * ("IllegalDataAddress", "Timeout: …"), as the reply gives it; absent when the row was read.
   */
  cause?: string;
  /** A row of a discrete input or an input register (also a "string" block's): the master cannot write it. */
  readOnly: boolean;
  _blockIdx: number;
}
