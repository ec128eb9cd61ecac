import { describe, expect, it } from "vitest";
import type { SimDeviceProfile, SimRegisterDef } from "../types/backend";
import { builtInDeviceTemplates } from "./builtInDeviceTemplates";
import { STORAGE_KEYS } from "./storage";
import {
  buildCustomTemplate,
  canSaveCustomTemplate,
  decodeTemplateRegisters,
  emptyCustomReg,
  findTemplate,
  formatLiveValue,
  loadCustomTemplates,
  saveCustomTemplates,
  templateInitialValues,
  templateRegisterCount,
  templateWordCount,
} from "./templateHelpers";

const def = (over: Partial<SimRegisterDef>): SimRegisterDef => ({ ...emptyCustomReg(), name: "x", ...over });
const template = (registers: SimRegisterDef[], baseAddress = 0): SimDeviceProfile => ({
  id: "t",
  manufacturer: "M",
  model: "T",
  description: "",
  baseAddress,
  registers,
});

describe("built-in templates", () => {
  it.each([
    { id: "pm5560", label: "Schneider Electric PM5560", definitions: 16, counters: 2, footprint: 36, count: 3035 },
    { id: "sma-inverter", label: "SMA STP 60-US-10", definitions: 20, counters: 3, footprint: 46, count: 30815 },
    { id: "eh-flowmeter", label: "Endress+Hauser Promag 10W DN50", definitions: 7, counters: 1, footprint: 16, count: 116 },
    { id: "abb-analyzer", label: "ABB AZL402", definitions: 7, counters: 0, footprint: 14, count: 214 },
    { id: "daniel-flow", label: "Emerson Daniel 1000", definitions: 11, counters: 2, footprint: 26, count: 3026 },
    { id: "raritan-pdu", label: "Raritan PX3-5902V", definitions: 12, counters: 1, footprint: 26, count: 27 },
  ])("$id: $definitions definitions, $footprint registers from its base, $count registers in all", (c) => {
    const t = findTemplate(c.id, [])!;
    expect(`${t.manufacturer} ${t.model}`).toBe(c.label);
    expect(t.registers).toHaveLength(c.definitions);
    expect(t.registers.filter((r) => r.isCounter)).toHaveLength(c.counters);
    expect(templateWordCount(t)).toBe(c.footprint);
    expect(templateRegisterCount(t)).toBe(c.count);
  });

  it("lists them in menu order, counters with drift 0 and every other value with rate 0", () => {
    expect(builtInDeviceTemplates.map((t) => t.id)).toEqual(["pm5560", "sma-inverter", "eh-flowmeter", "abb-analyzer", "daniel-flow", "raritan-pdu"]);
    for (const r of builtInDeviceTemplates.flatMap((t) => t.registers)) {
      if (r.isCounter) expect([r.drift, r.counterRate > 0]).toEqual([0, true]);
      else expect(r.counterRate).toBe(0);
      expect(r.min).toBeLessThanOrEqual(r.max);
      expect(r).not.toHaveProperty("locked");
    }
  });

  it("keeps counter rates as the hourly amount over 3600", () => {
    const rates = Object.fromEntries(builtInDeviceTemplates.flatMap((t) => t.registers.filter((r) => r.isCounter).map((r) => [`${t.id}/${r.name}`, r.counterRate])));
    expect(rates).toEqual({
      "pm5560/Energy_Import": 95 / 3600,
      "pm5560/Energy_Export": 0.5 / 3600,
      "sma-inverter/Daily_Yield": 56.5 / 3600,
      "sma-inverter/Total_Yield": 56.5 / 3600,
      "sma-inverter/Operating_Time": 1 / 3600,
      "eh-flowmeter/Volume_Total": 12.5 / 3600,
      "daniel-flow/Volume_Today": 1250 / 3600,
      "daniel-flow/Volume_Total": 1.25 / 3600,
      "raritan-pdu/Energy_Total": 8.65 / 3600,
    });
  });

  it("starts each definition at its initial value; units keep their signs", () => {
    const pm = findTemplate("pm5560", [])!;
    expect(templateInitialValues(pm).slice(0, 3)).toEqual([230.2, 229.8, 230.5]);
    const abb = findTemplate("abb-analyzer", [])!;
    expect(abb.registers.find((r) => r.name === "Conductivity")!.unit).toBe("\u00b5S/cm");
  });

  it("finds built-in ids before custom ones with the same id", () => {
    const mine = { ...template([def({})]), id: "pm5560" };
    expect(findTemplate("pm5560", [mine])!.manufacturer).toBe("Schneider Electric");
    const other = { ...mine, id: "custom-1" };
    expect(findTemplate("custom-1", [mine, other, { ...other, model: "second" }])).toBe(other);
    expect(findTemplate("nope", [mine])).toBeUndefined();
  });
});

describe("decodeTemplateRegisters", () => {
  const counter = def({ name: "Energy", unit: "kWh", isCounter: true, drift: 0 });
  it.each([
    { name: "counter high word set", words: [0x0000, 0x0000, 0x8000, 0x0000], d: counter, raw: "0000 0000 8000 0000", decoded: "2,147,483,648 kWh" },
    { name: "counter of all 64 bits, exactly", words: [0xffff, 0xffff, 0xffff, 0xffff], d: counter, raw: "FFFF FFFF FFFF FFFF", decoded: "18,446,744,073,709,551,615 kWh" },
    { name: "counter just above 2^53", words: [0x0020, 0x0000, 0x0000, 0x0001], d: counter, raw: "0020 0000 0000 0001", decoded: "9,007,199,254,740,993 kWh" },
    { name: "float with drift 0.3", words: [0x4366, 0x3333], d: def({ name: "V", unit: "V", drift: 0.3 }), raw: "4366 3333", decoded: "230.2 V" },
    { name: "float with drift 0.05: two decimals", words: [0x4366, 0x3333], d: def({ unit: "", drift: 0.05 }), raw: "4366 3333", decoded: "230.20" },
    { name: "float with drift 0.003: three decimals", words: [0x3f75, 0xc28f], d: def({ unit: "", drift: 0.003 }), raw: "3F75 C28F", decoded: "0.960" },
    { name: "negative float", words: [0xc63b, 0x8000], d: def({ unit: "var", drift: 200 }), raw: "C63B 8000", decoded: "-12000.0 var" },
    { name: "registers missing from the values read 0", words: [0x4366], d: def({ unit: "", drift: 1 }), raw: "4366 0000", decoded: "230.0" },
  ])("$name", ({ words, d, raw, decoded }) => {
    const [row] = decodeTemplateRegisters(words, template([d], 7), "en-US");
    expect(row).toMatchObject({ index: 0, address: 7, raw, decoded });
    expect(row.words).toHaveLength(d.isCounter ? 4 : 2);
  });

  it("walks the layout in order: addresses, types and the words of each definition", () => {
    const pm = findTemplate("pm5560", [])!;
    const values = new Array(36).fill(0);
    values.splice(0, 2, 0x4366, 0x3333);
    values.splice(28, 4, 0, 0x0018, 0x3845, 0x0001);
    const rows = decodeTemplateRegisters(values, pm, "en-US");
    expect(rows.map((r) => r.address)).toEqual([2999, 3001, 3003, 3005, 3007, 3009, 3011, 3013, 3015, 3017, 3019, 3021, 3023, 3025, 3027, 3031]);
    expect(rows[0]).toMatchObject({ name: "Voltage_L1N", type: "Float32 BE", decoded: "230.2 V", words: [0x4366, 0x3333] });
    expect(rows[14]).toMatchObject({ name: "Energy_Import", type: "UInt64 Counter BE", raw: "0000 0018 3845 0001", decoded: "104,023,261,185 kWh" });
    expect(rows[15].words).toEqual([0, 0, 0, 0]);
  });
});

describe("formatLiveValue", () => {
  it.each([
    { name: "counter rounded down, grouped", d: def({ unit: "kWh", isCounter: true, drift: 0 }), v: 1587329.99, text: "1,587,329 kWh" },
    { name: "drift below 0.01: three decimals", d: def({ unit: "Hz", drift: 0.002 }), v: 50.00049, text: "50.000 Hz" },
    { name: "drift below 0.1: two decimals", d: def({ unit: "m/s", drift: 0.05 }), v: 1.776, text: "1.78 m/s" },
    { name: "drift 0.1 and above: one decimal", d: def({ unit: "%", drift: 0.1 }), v: 97.44, text: "97.4 %" },
    { name: "empty unit adds nothing", d: def({ unit: "", drift: 0.003 }), v: 0.96, text: "0.960" },
    { name: "negative value", d: def({ unit: "var", drift: 200 }), v: -12000.04, text: "-12000.0 var" },
    { name: "null (no finite value)", d: def({ unit: "V", drift: 0.3 }), v: null, text: "—" },
    { name: "missing (a shorter list)", d: def({ unit: "V", drift: 0.3 }), v: undefined, text: "—" },
  ])("$name", ({ d, v, text }) => expect(formatLiveValue(d, v, "en-US")).toBe(text));
});

describe("custom templates", () => {
  it.each([
    { name: "", rows: 1, ok: false },
    { name: "Pump", rows: 0, ok: false },
    { name: "Pump", rows: 1, ok: true },
    { name: " ", rows: 3, ok: true },
  ])("saving with name $name and $rows rows: $ok", ({ name, rows, ok }) => {
    expect(canSaveCustomTemplate(name, Array.from({ length: rows }, () => emptyCustomReg()))).toBe(ok);
  });

  it("builds the record the simulation takes, with an id no earlier template holds", () => {
    const regs = [def({ name: "a" }), def({ name: "b" }), def({ name: "c" })];
    const first = buildCustomTemplate("Pump", regs, 1700000000000, []);
    expect(first).toEqual({ id: "custom-1700000000000", manufacturer: "Custom", model: "Pump", description: "Custom template: Pump", baseAddress: 0, registers: regs });
    expect(templateRegisterCount(first)).toBe(6);
    const second = buildCustomTemplate("Pump", regs, 1700000000000, [first, { ...first, id: "custom-1700000000001" }]);
    expect(second.id).toBe("custom-1700000000002");
  });

  it("stores the whole list and reads it back; unreadable storage gives an empty list", () => {
    const t = buildCustomTemplate("Pump", [def({ name: "Flow", unit: "m³/h", initial: 12.5, isCounter: false })], 1, []);
    saveCustomTemplates([t]);
    expect(loadCustomTemplates()).toEqual([t]);
    for (const text of ["{", "null", '{"id":"x"}', "42"]) {
      localStorage.setItem(STORAGE_KEYS.customTemplates, text);
      expect(loadCustomTemplates()).toEqual([]);
    }
  });

  it.each([
    { name: "no registers list", change: { registers: undefined } },
    { name: "a register without its number", change: { registers: [{ ...emptyCustomReg(), max: "65535" }] } },
    { name: "a register that is no object", change: { registers: [5] } },
    { name: "a fractional base address", change: { baseAddress: 2.5 } },
    { name: "a base address beyond 16 bits", change: { baseAddress: 65536 } },
    { name: "a model that is no text", change: { model: 7 } },
    { name: "isCounter as text", change: { registers: [{ ...emptyCustomReg(), isCounter: "false" }] } },
  ])("leaves out a stored record with $name and keeps the others", ({ change }) => {
    const good = buildCustomTemplate("Good", [emptyCustomReg()], 1, []);
    localStorage.setItem(STORAGE_KEYS.customTemplates, JSON.stringify([{ ...good, id: "bad", ...change }, good]));
    expect(loadCustomTemplates()).toEqual([good]);
  });
});
