import type { StateCreator } from "zustand";
import { loadConnProfiles } from "../lib/connProfileStorage";
import type { ConnectionProfile } from "../types/profiles";
import { makeSetters, makeUpdaters, type Setters, type Updaters } from "./setters";
import type { AppState } from "./useAppStore";

interface ProfileList {
  /** The stored connection profiles, read from local storage when the store is created. */
  connProfiles: ConnectionProfile[];
}

export interface ActiveProfileState {
  /** Name of the profile being worked on. */
  activeConnProfile: string | null;
  /** True while the settings differ from the active profile. */
  profileDirty: boolean;
}

export type ProfilesSlice = ProfileList & Updaters<ProfileList> & ActiveProfileState & Setters<ActiveProfileState>;

export const createProfilesSlice: StateCreator<AppState, [], [], ProfilesSlice> = (set) => {
  const list: ProfileList = { connProfiles: loadConnProfiles() };
  const active: ActiveProfileState = { activeConnProfile: null, profileDirty: false };
  return { ...list, ...makeUpdaters<ProfileList>(set, list), ...active, ...makeSetters<ActiveProfileState>(set, active) };
};
