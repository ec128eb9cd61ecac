import type { ConnectionProfile } from "../types/profiles";
import { readRecordList, STORAGE_KEYS, writeJson } from "./storage";

export const loadConnProfiles = (): ConnectionProfile[] => readRecordList<ConnectionProfile>(STORAGE_KEYS.connProfiles);

export const saveConnProfiles = (list: ConnectionProfile[]): void => writeJson(STORAGE_KEYS.connProfiles, list);
