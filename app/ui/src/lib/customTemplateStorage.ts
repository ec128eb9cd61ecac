import type { SimDeviceProfile, SimRegisterDef } from "../types/backend";
import { readRecordList, STORAGE_KEYS, writeJson } from "./storage";

const isText = (v: unknown) => typeof v === "string";
const isNumber = (v: unknown) => typeof v === "number" && Number.isFinite(v);

function isRegisterDef(v: unknown): v is SimRegisterDef {
  if (v === null || typeof v !== "object") return false;
  const d = v as Record<string, unknown>;
  return (
    isText(d.name) && isText(d.unit) && isText(d.description) &&
    isNumber(d.initial) && isNumber(d.min) && isNumber(d.max) && isNumber(d.drift) && isNumber(d.counterRate) &&
    typeof d.isCounter === "boolean"
  );
}

/**
 * A stored record the panel can list, size and send: a template of the simulation's shape. Storage is
 * the user's to edit, and one broken record would otherwise break the whole slave workspace.
 */
function isTemplate(t: SimDeviceProfile): boolean {
  const r = t as unknown as Record<string, unknown>;
  return (
    isText(r.id) && isText(r.manufacturer) && isText(r.model) && isText(r.description) &&
    Number.isInteger(r.baseAddress) && (r.baseAddress as number) >= 0 && (r.baseAddress as number) <= 0xffff &&
    Array.isArray(r.registers) && r.registers.every(isRegisterDef)
  );
}

/** The stored custom templates; records that are not templates are left out. */
export const loadCustomTemplates = (): SimDeviceProfile[] => readRecordList<SimDeviceProfile>(STORAGE_KEYS.customTemplates).filter(isTemplate);

export const saveCustomTemplates = (list: SimDeviceProfile[]): void => writeJson(STORAGE_KEYS.customTemplates, list);
