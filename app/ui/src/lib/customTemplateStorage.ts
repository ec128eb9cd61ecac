import type { SimDeviceProfile } from "../types/backend";
import { readRecordList, STORAGE_KEYS, writeJson } from "./storage";

export const loadCustomTemplates = (): SimDeviceProfile[] => readRecordList<SimDeviceProfile>(STORAGE_KEYS.customTemplates);

export const saveCustomTemplates = (list: SimDeviceProfile[]): void => writeJson(STORAGE_KEYS.customTemplates, list);
