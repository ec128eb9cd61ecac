import type { ReadBlock } from "../types/blocks";
import type { ConnectionProfile } from "../types/profiles";
import { MAX_BLOCK_QUANTITY } from "./blockInput";
import { readRecordList, STORAGE_KEYS, writeJson } from "./storage";

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/**
 * A stored profile as the views can use it, or null. Local storage is the page's own, but it
 * outlives versions of the page and can be edited by hand: a profile needs a text name; fields
 * that are missing or of the wrong kind take the values of a fresh start, so that loading such a
 * profile never puts a field of the wrong kind into the store.
 */
function readProfile(raw: Record<string, unknown>): ConnectionProfile | null {
  if (typeof raw.name !== "string") return null;
  const tcp = isObject(raw.tcp) ? raw.tcp : {};
  const rtu = isObject(raw.rtu) ? raw.rtu : {};
  const text = (v: unknown, d: string) => (typeof v === "string" ? v : d);
  const num = (v: unknown, d: number) => (typeof v === "number" ? v : d);
  const blocks = Array.isArray(raw.blocks) ? raw.blocks.filter(isObject).map(readBlock) : [];
  return {
    name: raw.name,
    transport: raw.transport === "rtu" ? "rtu" : "tcp",
    tcp: { host: text(tcp.host, "127.0.0.1"), port: num(tcp.port, 502), unitId: num(tcp.unitId, 1), pollInterval: num(tcp.pollInterval, 1000) },
    rtu: {
      port: text(rtu.port, ""),
      baudRate: num(rtu.baudRate, 9600),
      dataBits: num(rtu.dataBits, 8),
      stopBits: num(rtu.stopBits, 1),
      parity: text(rtu.parity, "none"),
      unitId: num(rtu.unitId, 1),
    },
    blocks,
  };
}

/** Blocks keep their key order, so a profile read back still matches the settings it was saved from. */
function readBlock(b: Record<string, unknown>): ReadBlock {
  return {
    name: typeof b.name === "string" ? b.name : String(b.name ?? ""),
    address: typeof b.address === "number" ? b.address : 0,
    // A quantity the editor would refuse counts as an empty block rather than freezing the page.
    quantity: typeof b.quantity === "number" && Number.isInteger(b.quantity) && b.quantity >= 0 && b.quantity <= MAX_BLOCK_QUANTITY ? b.quantity : 0,
    type: typeof b.type === "string" ? b.type : "",
    area: typeof b.area === "string" ? b.area : "",
  };
}

/** The stored list; a missing key, a text that does not parse or a value that is no list give the empty list. */
export const loadConnProfiles = (): ConnectionProfile[] =>
  readRecordList<Record<string, unknown>>(STORAGE_KEYS.connProfiles)
    .map(readProfile)
    .filter((p): p is ConnectionProfile => p !== null);

export const saveConnProfiles = (list: ConnectionProfile[]): void => writeJson(STORAGE_KEYS.connProfiles, list);
