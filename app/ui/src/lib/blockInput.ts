/** The most items one block may hold: a block never spans more than the 65536 addresses of an area. */
export const MAX_BLOCK_QUANTITY = 65536;

/**
 * Start and quantity of a block from their texts, by the page's number parsing (blanks around
 * ignored; decimal, exponent and "0x" forms; the empty text gives 0), or null when either is no
 * number or the quantity is no whole number from 1 to MAX_BLOCK_QUANTITY. The start is not checked
 * further: the back end refuses a tag address outside 0 to 65535 when it is polled.
 */
export function parseBlockNumbers(startText: string, qtyText: string): { address: number; quantity: number } | null {
  const address = Number(startText);
  const quantity = Number(qtyText);
  if (Number.isNaN(address) || Number.isNaN(quantity)) return null;
  // A fractional or huge quantity would give tag lists and value rows that no longer line up, or
  // more rows than the page can hold.
  if (!Number.isInteger(quantity) || quantity < 1 || quantity > MAX_BLOCK_QUANTITY) return null;
  return { address, quantity };
}
