import { describe, expect, it } from "vitest";
import { DEFAULT_BLOCKS } from "../store/blocksSlice";
import type { ConnectionProfile } from "../types/profiles";
import { buildCurrentProfile, isProfileDirty, profileMatches, type ProfileSource } from "./profiles";

const source = (s: Partial<ProfileSource> = {}): ProfileSource => ({
  transport: "tcp",
  tcpFormValues: { host: "10.0.0.5", port: 1502, unitId: 3, pollInterval: 250 },
  rtuPort: "/dev/ttyUSB0",
  rtuBaud: 19200,
  rtuDataBits: 8,
  rtuStopBits: 1,
  rtuParity: "even",
  rtuUnitId: 4,
  blocks: DEFAULT_BLOCKS.map((b) => ({ ...b })),
  ...s,
});

const named = (name: string, s: Partial<ProfileSource> = {}): ConnectionProfile => ({ ...buildCurrentProfile(source(s)), name });

describe("buildCurrentProfile", () => {
  it("takes every profiled setting, keys in the stored order, with an empty name", () => {
    const p = buildCurrentProfile(source());
    expect(JSON.stringify(p)).toBe(
      JSON.stringify({
        name: "",
        transport: "tcp",
        tcp: { host: "10.0.0.5", port: 1502, unitId: 3, pollInterval: 250 },
        rtu: { port: "/dev/ttyUSB0", baudRate: 19200, dataBits: 8, stopBits: 1, parity: "even", unitId: 4 },
        blocks: DEFAULT_BLOCKS,
      }),
    );
  });

  it("fills missing form values with the defaults", () => {
    expect(buildCurrentProfile(source({ tcpFormValues: { host: "h" } })).tcp).toEqual({ host: "h", port: 502, unitId: 1, pollInterval: 1000 });
  });
});

describe("profileMatches", () => {
  const base = named("A");
  const swapped = [...base.blocks];
  [swapped[0], swapped[1]] = [swapped[1], swapped[0]];

  it.each<{ what: string; other: ConnectionProfile; match: boolean }>([
    { what: "the same settings under another name", other: named("B"), match: true },
    { what: "another transport", other: named("A", { transport: "rtu" }), match: false },
    { what: "another poll interval", other: named("A", { tcpFormValues: { host: "10.0.0.5", port: 1502, unitId: 3, pollInterval: 251 } }), match: false },
    { what: "TCP keys in another order", other: { ...base, tcp: { port: 1502, host: "10.0.0.5", unitId: 3, pollInterval: 250 } }, match: false },
    { what: "another serial parity", other: named("A", { rtuParity: "odd" }), match: false },
    { what: "blocks in another order", other: { ...base, blocks: swapped }, match: false },
    { what: "a block of another quantity", other: { ...base, blocks: base.blocks.map((b, i) => (i === 2 ? { ...b, quantity: 4 } : b)) }, match: false },
  ])("$what: $match", ({ other, match }) => {
    expect(profileMatches(base, other)).toBe(match);
    expect(profileMatches(other, base)).toBe(match);
  });
});

describe("isProfileDirty", () => {
  const stored = [named("Plant A"), named("Plant B", { rtuBaud: 9600 })];

  it.each([
    { what: "no active profile", active: null, current: source({ rtuBaud: 1 }), dirty: false },
    { what: "an active profile no longer stored", active: "Gone", current: source({ rtuBaud: 1 }), dirty: false },
    { what: "the active profile's settings", active: "Plant A", current: source(), dirty: false },
    { what: "a changed baud rate", active: "Plant A", current: source({ rtuBaud: 9600 }), dirty: true },
    { what: "settings of the other profile", active: "Plant B", current: source({ rtuBaud: 9600 }), dirty: false },
    { what: "one block fewer", active: "Plant A", current: source({ blocks: DEFAULT_BLOCKS.slice(1) }), dirty: true },
  ])("is $dirty with $what", ({ active, current, dirty }) => {
    expect(isProfileDirty(active, stored, buildCurrentProfile(current))).toBe(dirty);
  });
});
