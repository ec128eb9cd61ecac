// Helpers of the device templates: the register layout the simulator writes, decoding it back, and the
// texts of the live list and the profile view.
import type { SimDeviceProfile, SimRegisterDef } from "../types/backend";
import { builtInDeviceTemplates } from "./builtInDeviceTemplates";
import { hexWord } from "./hex";

export { loadCustomTemplates, saveCustomTemplates } from "./customTemplateStorage";

/** Registers one definition occupies: a counter is an unsigned 64-bit integer, anything else a float32. */
const wordsOf = (def: SimRegisterDef) => (def.isCounter ? 4 : 2);

/** The `initial` values of a template's definitions, in order. */
export const templateInitialValues = (template: SimDeviceProfile): number[] => template.registers.map((r) => r.initial);

/** The template's footprint: registers its definitions occupy from `baseAddress` on. */
export const templateWordCount = (template: SimDeviceProfile): number => template.registers.reduce((n, r) => n + wordsOf(r), 0);

/** The number of holding registers the slave needs for the template. */
export const templateRegisterCount = (template: SimDeviceProfile): number => template.baseAddress + templateWordCount(template);

/** A template by id: the built-in ones first, then the user's; the first match wins. */
export const findTemplate = (id: string, custom: readonly SimDeviceProfile[]): SimDeviceProfile | undefined =>
  builtInDeviceTemplates.find((t) => t.id === id) ?? custom.find((t) => t.id === id);

/** Decimals of a drifting value: finer steps need more digits to show the movement. */
export const valueDecimals = (drift: number): number => (drift < 0.01 ? 3 : drift < 0.1 ? 2 : 1);

const withUnit = (text: string, unit: string) => (unit === "" ? text : `${text} ${unit}`);

/**
 * One line of the live list: a counter rounded down with the locale's grouping, any other value with
 * the decimals its drift asks for. A value the list does not have, or null (no finite value, or a
 * reply from a simulation of another template), reads "—".
 */
export function formatLiveValue(def: SimRegisterDef, value: number | null | undefined, locale?: string): string {
  if (value === null || value === undefined) return "—";
  const text = def.isCounter ? Math.floor(value).toLocaleString(locale) : value.toFixed(valueDecimals(def.drift));
  return withUnit(text, def.unit);
}

/** One row of the profile view. */
export interface DecodedRegister {
  /** Index of the definition in the template. */
  index: number;
  name: string;
  address: number;
  /** The words as four upper-case hexadecimal digits each, separated by blanks. */
  raw: string;
  words: number[];
  type: "UInt64 Counter BE" | "Float32 BE";
  decoded: string;
}

/**
 * Decodes the registers of a template's layout. `values` starts at the template's `baseAddress`; a
 * register missing from it reads 0. Counters are built as big integers, so every one of the 64 bits counts.
 */
export function decodeTemplateRegisters(values: readonly number[], template: SimDeviceProfile, locale?: string): DecodedRegister[] {
  const bits = new DataView(new ArrayBuffer(4));
  let offset = 0;
  return template.registers.map((def, index) => {
    const n = wordsOf(def);
    const words = Array.from({ length: n }, (_, i) => values[offset + i] ?? 0);
    const address = template.baseAddress + offset;
    offset += n;
    let decoded: string;
    if (def.isCounter) {
      const value = words.reduce((acc, w) => (acc << 16n) | BigInt(w & 0xffff), 0n);
      decoded = value.toLocaleString(locale);
    } else {
      bits.setUint16(0, words[0]);
      bits.setUint16(2, words[1]);
      decoded = bits.getFloat32(0).toFixed(valueDecimals(def.drift));
    }
    return {
      index,
      name: def.name,
      address,
      raw: words.map((w) => hexWord(w)).join(" "),
      words,
      type: def.isCounter ? "UInt64 Counter BE" : "Float32 BE",
      decoded: withUnit(decoded, def.unit),
    };
  });
}

/** A new register row of the custom-template dialog. */
export { emptyCustomReg } from "../store/templatesSlice";

/** The dialog saves only a named template with at least one register. */
export const canSaveCustomTemplate = (name: string, registers: readonly SimRegisterDef[]): boolean => name !== "" && registers.length > 0;

/**
 * The template the dialog saves. Its id carries the time in ms; a second template saved within the
 * same millisecond takes the next free number, so two templates never share an id.
 */
export function buildCustomTemplate(name: string, registers: SimRegisterDef[], nowMs: number, existing: readonly SimDeviceProfile[]): SimDeviceProfile {
  const taken = new Set(existing.map((t) => t.id));
  let stamp = nowMs;
  while (taken.has(`custom-${stamp}`)) stamp += 1;
  return { id: `custom-${stamp}`, manufacturer: "Custom", model: name, description: `Custom template: ${name}`, baseAddress: 0, registers };
}
