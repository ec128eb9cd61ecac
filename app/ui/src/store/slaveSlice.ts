import type { StateCreator } from "zustand";
import type { Parity } from "../types/serial";
import type { Transport } from "../types/master";
import { makeSetters, makeUpdaters, type Setters, type Updaters } from "./setters";
import type { AppState } from "./useAppStore";

interface SlaveRegisters {
  /** Register values as last read, unsigned 16-bit; index = register address. */
  slaveRegs: number[];
}

export interface SlaveState {
  slaveRunning: boolean;
  slavePort: number;
  slaveRegCount: number;
  slaveUnitId: number;
  /** Refresh period of the register table, ms. */
  slavePollMs: number;
  slaveTransport: Transport;
  slaveRtuPort: string;
  slaveRtuBaud: number;
  slaveRtuDataBits: number;
  slaveRtuStopBits: number;
  slaveRtuParity: Parity | (string & {});
  slaveRtuVirtualPort: boolean;
  slaveVirtualPortPath: string;
  slavePage: number;
  /** Definition indices marked as locked in the profile view. */
  lockedRegs: Set<number>;
}

export type SlaveSlice = SlaveRegisters & Updaters<SlaveRegisters> & SlaveState & Setters<SlaveState>;

export const createSlaveSlice: StateCreator<AppState, [], [], SlaveSlice> = (set) => {
  const regs: SlaveRegisters = { slaveRegs: [] };
  const state: SlaveState = {
    slaveRunning: false,
    slavePort: 5020,
    slaveRegCount: 100,
    slaveUnitId: 1,
    slavePollMs: 500,
    slaveTransport: "tcp",
    slaveRtuPort: "",
    slaveRtuBaud: 9600,
    slaveRtuDataBits: 8,
    slaveRtuStopBits: 1,
    slaveRtuParity: "none",
    slaveRtuVirtualPort: false,
    slaveVirtualPortPath: "",
    slavePage: 0,
    lockedRegs: new Set(),
  };
  return { ...regs, ...makeUpdaters<SlaveRegisters>(set, regs), ...state, ...makeSetters<SlaveState>(set, state) };
};
