import { useCallback, useEffect } from "react";
import { saveConnProfiles } from "../lib/connProfileStorage";
import { buildCurrentProfile as profileOf, isProfileDirty, profileMatches } from "../lib/profiles";
import { useAppStore } from "../store/useAppStore";
import type { ConnectionProfile } from "../types/profiles";

export interface ConnectionProfiles {
  /** The current settings as a profile with an empty name. */
  buildCurrentProfile: () => ConnectionProfile;
  profileMatches: (a: ConnectionProfile, b: ConnectionProfile) => boolean;
  saveProfileAs: (name: string) => void;
  saveProfileChanges: () => void;
  loadProfile: (name: string) => void;
  deleteProfile: (name: string) => void;
}

const current = () => profileOf(useAppStore.getState());

function storeList(list: ConnectionProfile[]) {
  saveConnProfiles(list);
  useAppStore.getState().setConnProfiles(list);
}

/**
 * The connection-profile operations, and the tracking of `profileDirty`: called once, by the root,
 * which hands the operations to the master panel.
 */
export function useConnectionProfiles(): ConnectionProfiles {
  const saveProfileAs = useCallback((name: string) => {
    const trimmed = name.trim();
    if (trimmed === "") return;
    const profile = { ...current(), name: trimmed };
    const s = useAppStore.getState();
    storeList([...s.connProfiles.filter((p) => p.name !== trimmed), profile]);
    s.setActiveConnProfile(trimmed);
    s.setProfileDirty(false);
  }, []);

  const saveProfileChanges = useCallback(() => {
    const active = useAppStore.getState().activeConnProfile;
    if (active !== null) saveProfileAs(active);
  }, [saveProfileAs]);

  const loadProfile = useCallback((name: string) => {
    const s = useAppStore.getState();
    const p = s.connProfiles.find((x) => x.name === name);
    if (!p) return;
    s.setTransport(p.transport);
    s.setTcpFormValues({ host: p.tcp.host, port: p.tcp.port, unitId: p.tcp.unitId, pollInterval: p.tcp.pollInterval });
    s.setRtuPort(p.rtu.port);
    s.setRtuBaud(p.rtu.baudRate);
    s.setRtuDataBits(p.rtu.dataBits);
    s.setRtuStopBits(p.rtu.stopBits);
    s.setRtuParity(p.rtu.parity);
    s.setRtuUnitId(p.rtu.unitId);
    // A copy: editing the blocks must not change the stored profile they came from.
    s.setBlocks(p.blocks.map((b) => ({ ...b })));
    s.setActiveConnProfile(name);
    s.setProfileDirty(false);
    s.setFormKey(s.formKey + 1);
  }, []);

  const deleteProfile = useCallback((name: string) => {
    const s = useAppStore.getState();
    storeList(s.connProfiles.filter((p) => p.name !== name));
    if (s.activeConnProfile === name) {
      s.setActiveConnProfile(null);
      s.setProfileDirty(false);
    }
  }, []);

  // Dirty tracking: every change of the active name, the list or the profiled settings recomputes it.
  useEffect(() => {
    const update = () => {
      const s = useAppStore.getState();
      const dirty = isProfileDirty(s.activeConnProfile, s.connProfiles, profileOf(s));
      if (dirty !== s.profileDirty) s.setProfileDirty(dirty);
    };
    update();
    return useAppStore.subscribe((s, prev) => {
      if (
        s.activeConnProfile !== prev.activeConnProfile ||
        s.connProfiles !== prev.connProfiles ||
        s.transport !== prev.transport ||
        s.tcpFormValues !== prev.tcpFormValues ||
        s.rtuPort !== prev.rtuPort ||
        s.rtuBaud !== prev.rtuBaud ||
        s.rtuDataBits !== prev.rtuDataBits ||
        s.rtuStopBits !== prev.rtuStopBits ||
        s.rtuParity !== prev.rtuParity ||
        s.rtuUnitId !== prev.rtuUnitId ||
        s.blocks !== prev.blocks
      )
        update();
    });
  }, []);

  return { buildCurrentProfile: current, profileMatches, saveProfileAs, saveProfileChanges, loadProfile, deleteProfile };
}
