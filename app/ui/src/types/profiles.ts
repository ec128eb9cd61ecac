import type { ReadBlock } from "./blocks";
import type { Transport } from "./master";

/** A named snapshot of the master's connection settings and read blocks. Key order matters (compared as JSON). */
export interface ConnectionProfile {
  name: string;
  transport: Transport;
  tcp: { host: string; port: number; unitId: number; pollInterval: number };
  rtu: { port: string; baudRate: number; dataBits: number; stopBits: number; parity: string; unitId: number };
  blocks: ReadBlock[];
}
