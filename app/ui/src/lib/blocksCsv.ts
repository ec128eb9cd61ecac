import type { ReadBlock } from "../types/blocks";
import { parseBlockNumbers } from "./blockInput";

export const BLOCKS_CSV_HEADER = "name,address,quantity,type,area";

/**
 * A cell as written: quoted, with inner quotes doubled, when it holds a separator, a quote or a line
 * end, or begins or ends with white space that the import would otherwise trim away.
 */
function cell(text: string): string {
  return /[",\r\n]|^\s|\s$/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The CSV text of a block list: a header line, one line per block, "\n" between lines, none at the end. */
export function blocksToCsv(blocks: readonly ReadBlock[]): string {
  const lines = blocks.map((b) => [cell(b.name), String(b.address), String(b.quantity), cell(b.type), cell(b.area)].join(","));
  return [BLOCKS_CSV_HEADER, ...lines].join("\n");
}

/**
 * The records of a CSV text, each a list of cells. A quoted cell may hold separators, doubled
 * quotes and line ends; blanks outside the quotes are dropped, and so is every unquoted cell's
 * surrounding white space (a CR before the LF included).
 */
function records(text: string): string[][] {
  const out: string[][] = [];
  let row: string[] = [];
  let i = 0;
  const n = text.length;
  for (;;) {
    // One cell, starting at i.
    while (i < n && (text[i] === " " || text[i] === "\t")) i++;
    let value: string;
    if (text[i] === '"') {
      let v = "";
      i++;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          // An unterminated quote runs to the end of the text.
          v += text.slice(i);
          i = n;
          break;
        }
        v += text.slice(i, q);
        if (text[q + 1] === '"') {
          v += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      // Anything between the closing quote and the next separator is dropped.
      while (i < n && text[i] !== "," && text[i] !== "\n") i++;
      value = v;
    } else {
      let j = i;
      while (j < n && text[j] !== "," && text[j] !== "\n") j++;
      value = text.slice(i, j).trim();
      i = j;
    }
    row.push(value);
    if (i >= n) {
      out.push(row);
      return out;
    }
    if (text[i] === "\n") {
      out.push(row);
      row = [];
    }
    i++;
  }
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
  for (const cells of records(trimmed).slice(1)) {
    if (cells.length < 5) continue;
    const numbers = parseBlockNumbers(cells[1], cells[2]);
    if (!numbers) continue;
    blocks.push({ name: cells[0], address: numbers.address, quantity: numbers.quantity, type: cells[3], area: cells[4] });
  }
  return blocks;
}
