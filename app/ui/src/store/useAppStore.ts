import { create } from "zustand";
import { createBlocksSlice, type BlocksSlice } from "./blocksSlice";
import { createMasterSlice, type MasterSlice } from "./masterSlice";
import { createProfilesSlice, type ProfilesSlice } from "./profilesSlice";
import { createScanUpdateSlice, type ScanUpdateSlice } from "./scanUpdateSlice";
import { createSerialSlice, type SerialSlice } from "./serialSlice";
import { createShellSlice, type ShellSlice } from "./shellSlice";
import { createSlaveSlice, type SlaveSlice } from "./slaveSlice";
import { createTemplatesSlice, type TemplatesSlice } from "./templatesSlice";
import { createTrendSlice, type TrendSlice } from "./trendSlice";

export type AppState = ShellSlice &
  MasterSlice &
  BlocksSlice &
  ProfilesSlice &
  SerialSlice &
  SlaveSlice &
  TemplatesSlice &
  ScanUpdateSlice &
  TrendSlice;

/**
 * The page's one store, created when the script loads: theme, stored profiles, custom templates and
 * the layout choice are read here, once. Components read one value per selector
 * (`useAppStore((s) => s.mode)`); event handlers use `useAppStore.getState()`.
 */
export const useAppStore = create<AppState>()((...a) => ({
  ...createShellSlice(...a),
  ...createMasterSlice(...a),
  ...createBlocksSlice(...a),
  ...createProfilesSlice(...a),
  ...createSerialSlice(...a),
  ...createSlaveSlice(...a),
  ...createTemplatesSlice(...a),
  ...createScanUpdateSlice(...a),
  ...createTrendSlice(...a),
}));
