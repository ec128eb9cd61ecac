import type { ReadBlock } from "../types/blocks";
import type { DisplayFormat, ValueRow } from "../types/master";
import { tagName } from "./buildTags";
import { formatAddress } from "./formatAddress";
import { formatValue } from "./formatValue";
import { hexWord } from "./hex";
import { toNumber } from "./toNumber";
import { registerWidth } from "./uiConstants";

export type { ValueRow };

/** The value of a missing or unreadable element. */
export const NO_VALUE = "—";

/** The low 16 bits of a value's integer part (two's complement), or null when it holds no number. */
function low16(e: number): number | null {
  if (!Number.isFinite(e)) return null;
  // `%` on doubles is exact, so even huge values keep their low bits.
  return ((Math.trunc(e) % 0x10000) + 0x10000) % 0x10000;
}


/** A "string" block's one row: its raw words in hex and two characters per word, high byte first. */
function stringRow(block: ReadBlock, elements: number[], oneBased: boolean, blockIdx: number): ValueRow {
  const words = elements.map(low16);
  let text = words
    .filter((w): w is number => w !== null)
    .map((w) => String.fromCharCode(w >> 8, w & 0xff))
    .join("");
  text = text.replace(/\0+$/, "");
  return {
    name: block.name,
    address: formatAddress(block.address, block.area, oneBased),
    rawAddress: block.address,
    hex: words.map((w) => (w === null ? "????" : hexWord(w))).join(" "),
    type: "string",
    value: text === "" ? NO_VALUE : text,
    numeric: NaN,
    _blockIdx: blockIdx,
  };
}

/**
 * The value table's rows of every block from the last "read_tags" reply, whose elements follow the
 * tag list of `buildTags`: block b takes the elements after those of the blocks before it.
 */
export function buildValueRows(blocks: readonly ReadBlock[], values: readonly unknown[], oneBased: boolean, format: DisplayFormat): ValueRow[] {
  const rows: ValueRow[] = [];
  let t = 0;
  blocks.forEach((block, b) => {
    const elements: number[] = [];
    for (let i = 0; i < block.quantity; i++) elements.push(t + i < values.length ? toNumber(values[t + i]) : NaN);
    t += block.quantity;
    if (block.type === "string") {
      rows.push(stringRow(block, elements, oneBased, b));
      return;
    }
    const width = registerWidth(block.type);
    const bits = block.area === "coil" || block.area === "discrete";
    elements.forEach((e, i) => {
      const rawAddress = block.address + i * width;
      const word = Number.isNaN(e) ? null : low16(e);
      let value: string;
      if (Number.isNaN(e)) value = NO_VALUE;
      else if (bits) value = e !== 0 ? "ON" : "OFF";
      else value = formatValue(e, block.type, format);
      rows.push({
        name: tagName(block.name, rawAddress),
        address: formatAddress(rawAddress, block.area, oneBased),
        rawAddress,
        hex: word === null ? "---" : "0x" + hexWord(word),
        type: block.type,
        area: block.area,
        value,
        numeric: bits ? NaN : e,
        _blockIdx: b,
      });
    });
  });
  return rows;
}
