import type { ReadBlock } from "../types/blocks";
import { parseBlockNumbers } from "./blockInput";
import { csvCell, csvText, parseCsv } from "./csv";

export const BLOCKS_CSV_HEADER = "name,address,quantity,type,area";

/** The CSV text of a block list: a header line, one line per block, "\n" between lines, none at the end. */
export function blocksToCsv(blocks: readonly ReadBlock[]): string {
  // A name holding a separator or a quote is quoted, so the file reads back to the same blocks; any
  // other name is written as it stands.
  return csvText(BLOCKS_CSV_HEADER, blocks.map((b) => [csvCell(b.name), String(b.address), String(b.quantity), csvCell(b.type), csvCell(b.area)].join(",")));
}

/**
 * The blocks of a CSV text. The first line is skipped whatever it holds; a line gives a block when
 * it has at least five cells, its address and quantity are numbers and the quantity is a whole
 * number of at least 1; other lines are skipped. Name, type and area are taken as they stand.
 */
export function blocksFromCsv(text: string): ReadBlock[] {
  const trimmed = text.trim();
  if (trimmed === "") return [];
  const blocks: ReadBlock[] = [];
  for (const cells of parseCsv(trimmed).slice(1)) {
    if (cells.length < 5) continue;
    const numbers = parseBlockNumbers(cells[1], cells[2]);
    if (!numbers) continue;
    blocks.push({ name: cells[0], address: numbers.address, quantity: numbers.quantity, type: cells[3], area: cells[4] });
  }
  return blocks;
}
