import type { StateCreator } from "zustand";
import type { DisplayFormat, EditingTag, Endianness, TcpFormValues, Transport } from "../types/master";
import { makeSetters, type Setters } from "./setters";
import type { AppState } from "./useAppStore";

export const DEFAULT_TCP_FORM_VALUES: TcpFormValues = { host: "127.0.0.1", port: 502, unitId: 1, pollInterval: 1000 };

export interface MasterState {
  transport: Transport;
  tcpFormValues: TcpFormValues;
  /** Each change re-creates the TCP form with the current `tcpFormValues`. */
  formKey: number;
  useOneBased: boolean;
  displayFormat: DisplayFormat;
  endianness: Endianness;
  /** Set while the write dialog is open. */
  editingTag: EditingTag | null;
  /** Selected block tab of the value table; the root keeps it below the number of blocks. */
  activeBlockTab: number;
}

export type MasterSlice = MasterState & Setters<MasterState>;

const masterDefaults = (): MasterState => ({
  transport: "tcp",
  tcpFormValues: { ...DEFAULT_TCP_FORM_VALUES },
  formKey: 0,
  useOneBased: false,
  displayFormat: "dec",
  endianness: "big",
  editingTag: null,
  activeBlockTab: 0,
});

export const createMasterSlice: StateCreator<AppState, [], [], MasterSlice> = (set) => {
  const defaults = masterDefaults();
  return { ...defaults, ...makeSetters<MasterState>(set, defaults) };
};
