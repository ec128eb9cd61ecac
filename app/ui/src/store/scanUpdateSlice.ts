import type { StateCreator } from "zustand";
import type { ScanResult } from "../types/backend";
import type { UpdateOffer } from "../types/updates";
import { makeSetters, type Setters } from "./setters";
import type { AppState } from "./useAppStore";

export interface ScanUpdateState {
  /** The subnet field: the first three octets of an IPv4 address. */
  scanSubnet: string;
  scanResults: ScanResult[];
  scanning: boolean;
  updateAvailable: UpdateOffer | null;
  /** The install progress text, null before an install. */
  updateProgress: string | null;
}

export type ScanUpdateSlice = ScanUpdateState & Setters<ScanUpdateState>;

export const createScanUpdateSlice: StateCreator<AppState, [], [], ScanUpdateSlice> = (set) => {
  const defaults: ScanUpdateState = { scanSubnet: "", scanResults: [], scanning: false, updateAvailable: null, updateProgress: null };
  return { ...defaults, ...makeSetters<ScanUpdateState>(set, defaults) };
};
