const ONE_BASED_OFFSET: Record<string, number> = { holding: 40000, input: 30000, discrete: 10000 };

/** The text of a register address: 0-based as stored, or in the one-based Modbus convention of its area. */
export function formatAddress(address: number, area: string, oneBased: boolean): string {
  if (!oneBased) return String(address);
  const n = address + 1;
  return String((Object.hasOwn(ONE_BASED_OFFSET, area) ? ONE_BASED_OFFSET[area] : 0) + n);
}
