import type { StateCreator } from "zustand";
import { loadCustomTemplates } from "../lib/customTemplateStorage";
import type { SimDeviceProfile, SimRegisterDef } from "../types/backend";
import { makeSetters, type Setters } from "./setters";
import type { AppState } from "./useAppStore";

/** A new register row of the custom-template dialog. */
export const emptyCustomReg = (): SimRegisterDef => ({
  name: "",
  unit: "",
  description: "",
  initial: 0,
  min: 0,
  max: 65535,
  drift: 1,
  isCounter: false,
  counterRate: 0,
});

export interface TemplatesState {
  /** The device template in use. */
  activeProfile: SimDeviceProfile | null;
  /** Simulated values, one per definition; null where the back end had no finite value. */
  simValues: (number | null)[];
  simRunning: boolean;
  /** Simulation tick in ms: 500, 1000, 2000 or 5000. */
  simSpeed: number;
  /** The user's templates in the order saved, read from local storage when the store is created. */
  customTemplates: SimDeviceProfile[];
  showCustomDialog: boolean;
  customName: string;
  customRegs: SimRegisterDef[];
  /**
   * The template that the back end holds loaded and takes lock changes for: set by a successful
   * "sim_load_profile", null again once a simulation starts from it ("sim_start" empties the loaded
   * copy, and "sim_stop" does not bring it back).
   */
  loadedProfile: SimDeviceProfile | null;
}

export type TemplatesSlice = TemplatesState & Setters<TemplatesState>;

export const createTemplatesSlice: StateCreator<AppState, [], [], TemplatesSlice> = (set) => {
  const defaults: TemplatesState = {
    activeProfile: null,
    simValues: [],
    simRunning: false,
    simSpeed: 1000,
    customTemplates: loadCustomTemplates(),
    showCustomDialog: false,
    customName: "",
    customRegs: [{ ...emptyCustomReg(), name: "Value" }],
    loadedProfile: null,
  };
  return { ...defaults, ...makeSetters<TemplatesState>(set, defaults) };
};
