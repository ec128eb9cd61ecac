import type { ReadBlock } from "../types/blocks";
import type { TcpFormValues, Transport } from "../types/master";
import type { ConnectionProfile } from "../types/profiles";

/** The store's keys that a connection profile holds. */
export interface ProfileSource {
  transport: Transport;
  tcpFormValues: Partial<TcpFormValues>;
  rtuPort: string;
  rtuBaud: number;
  rtuDataBits: number;
  rtuStopBits: number;
  rtuParity: string;
  rtuUnitId: number;
  blocks: ReadBlock[];
}

/** A profile of the current settings, with an empty name; keys in the stored order. */
export function buildCurrentProfile(s: ProfileSource): ConnectionProfile {
  const tcp = s.tcpFormValues;
  return {
    name: "",
    transport: s.transport,
    tcp: { host: tcp.host ?? "127.0.0.1", port: tcp.port ?? 502, unitId: tcp.unitId ?? 1, pollInterval: tcp.pollInterval ?? 1000 },
    rtu: { port: s.rtuPort, baudRate: s.rtuBaud, dataBits: s.rtuDataBits, stopBits: s.rtuStopBits, parity: s.rtuParity, unitId: s.rtuUnitId },
    blocks: s.blocks,
  };
}

/** Same transport and the same JSON texts of the TCP settings, the serial settings and the blocks, key order included. */
export function profileMatches(a: ConnectionProfile, b: ConnectionProfile): boolean {
  return (
    a.transport === b.transport &&
    JSON.stringify(a.tcp) === JSON.stringify(b.tcp) &&
    JSON.stringify(a.rtu) === JSON.stringify(b.rtu) &&
    JSON.stringify(a.blocks) === JSON.stringify(b.blocks)
  );
}

/**
 * Whether the settings differ from the active profile: false without an active profile or when
 * it is no longer stored.
 */
export function isProfileDirty(active: string | null, stored: readonly ConnectionProfile[], current: ConnectionProfile): boolean {
  if (active === null) return false;
  const profile = stored.find((p) => p.name === active);
  return profile !== undefined && !profileMatches(profile, current);
}
