import type { StateCreator } from "zustand";
import type { RegisterArea } from "../types/blocks";
import type { BusScanResult, Parity } from "../types/serial";
import { makeSetters, type Setters } from "./setters";
import type { AppState } from "./useAppStore";

export interface SerialState {
  serialPorts: string[];
  rtuPort: string;
  /** The master port is typed instead of chosen. */
  rtuPortManual: boolean;
  /** 0 while a custom rate is being typed. */
  rtuBaud: number;
  rtuDataBits: number;
  rtuStopBits: number;
  rtuParity: Parity | (string & {});
  rtuUnitId: number;
  rtuTimeout: number;
  rtuPollInterval: number;
  autoDetecting: boolean;
  busScanning: boolean;
  busScanResults: BusScanResult[];
  showBusScanner: boolean;
  busScanAddr: number;
  busScanArea: RegisterArea;
  busScanStart: number;
  busScanEnd: number;
}

export type SerialSlice = SerialState & Setters<SerialState>;

const serialDefaults = (): SerialState => ({
  serialPorts: [],
  rtuPort: "",
  rtuPortManual: false,
  rtuBaud: 9600,
  rtuDataBits: 8,
  rtuStopBits: 1,
  rtuParity: "none",
  rtuUnitId: 1,
  rtuTimeout: 5000,
  rtuPollInterval: 1000,
  autoDetecting: false,
  busScanning: false,
  busScanResults: [],
  showBusScanner: false,
  busScanAddr: 0,
  busScanArea: "holding",
  busScanStart: 1,
  busScanEnd: 247,
});

export const createSerialSlice: StateCreator<AppState, [], [], SerialSlice> = (set) => {
  const defaults = serialDefaults();
  return { ...defaults, ...makeSetters<SerialState>(set, defaults) };
};
