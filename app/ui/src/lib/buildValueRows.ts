import type { ReadBlock } from "../types/blocks";
import type { DisplayFormat, ValueRow } from "../types/master";
import { tagName } from "./buildTags";
import { formatAddress } from "./formatAddress";
import { exactValueText, formatValue } from "./formatValue";
import { hexWord } from "./hex";
import { printableText } from "./printableText";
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


/** The areas whose values are single bits: coils and discrete inputs. */
export const isBitArea = (area: string | undefined) => area === "coil" || area === "discrete";

/** The areas a master can only read: the device's inputs. */
export const isReadOnlyArea = (area: string | undefined) => area === "discrete" || area === "input";

/** The cause a reply element carries when its tag's block failed in an otherwise good poll, as shown. */
function causeOf(element: unknown): string | undefined {
  if (typeof element !== "object" || element === null) return undefined;
  const error = (element as { error?: unknown }).error;
  return typeof error === "string" && error !== "" ? printableText(error) : undefined;
}

/**
 * The value table's rows of every block from the last "read_tags" reply, whose elements follow the
 * tag list of `buildTags`: block b takes the elements after those of the blocks before it.
 *
 * A block may hold tens of thousands of items, so a row is built only when it is asked for (`at`):
 * the table builds the rows it shows, the trend and the poll line the few they read. Making the
 * list costs one step per block. Positions are those of the whole list, all blocks in order.
 */
export class ValueRows {
  readonly length: number;
  /** Position of each block's first row, and the total at the end. */
  private readonly rowStarts: number[] = [];
  /** Index of each block's first element of the reply. */
  private readonly elementStarts: number[] = [];

  constructor(
    readonly blocks: readonly ReadBlock[],
    /** The reply these rows show; a new reply makes a new list. */
    readonly values: readonly unknown[],
    readonly oneBased: boolean,
    readonly format: DisplayFormat,
  ) {
    let rows = 0;
    let elements = 0;
    for (const block of blocks) {
      this.rowStarts.push(rows);
      this.elementStarts.push(elements);
      // A "string" block is one row; any other block a row per item.
      rows += block.type === "string" ? 1 : Math.max(0, block.quantity);
      elements += Math.max(0, block.quantity);
    }
    this.rowStarts.push(rows);
    this.length = rows;
  }

  /** The positions [start, end) of block b's rows. */
  blockRange(b: number): { start: number; end: number } {
    if (b < 0 || b >= this.blocks.length) return { start: 0, end: 0 };
    return { start: this.rowStarts[b], end: this.rowStarts[b + 1] };
  }

  /** The cause of the first item of block b that the reply says was not read, if any. */
  blockCause(b: number): string | undefined {
    if (b < 0 || b >= this.blocks.length) return undefined;
    const start = this.elementStarts[b];
    const end = Math.min(this.values.length, start + Math.max(0, this.blocks[b].quantity));
    for (let at = start; at < end; at++) {
      const cause = causeOf(this.values[at]);
      if (cause !== undefined) return cause;
    }
    return undefined;
  }

  /** The row at a position (negative counts from the end, as for arrays), or undefined outside the list. */
  at(position: number): ValueRow | undefined {
    const i = position < 0 ? this.length + position : position;
    if (!Number.isInteger(i) || i < 0 || i >= this.length) return undefined;
    // The last block that starts at or before i (blocks of no rows start where the next one does).
    let lo = 0;
    let hi = this.blocks.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.rowStarts[mid] <= i) lo = mid;
      else hi = mid - 1;
    }
    return this.row(lo, i - this.rowStarts[lo]);
  }

  /** The first row with the name, as a search from the top of the list finds it; without building the others. */
  find(name: string): ValueRow | undefined {
    for (let b = 0; b < this.blocks.length; b++) {
      const block = this.blocks[b];
      const count = this.rowStarts[b + 1] - this.rowStarts[b];
      if (count === 0) continue;
      if (block.type === "string") {
        if (block.name === name) return this.row(b, 0);
        continue;
      }
      const prefix = `${block.name}_`;
      if (!name.startsWith(prefix)) continue;
      const digits = name.slice(prefix.length);
      if (!/^\d+$/.test(digits)) continue;
      const width = registerWidth(block.type);
      const offset = Number(digits) - block.address;
      const item = offset / width;
      if (Number.isInteger(item) && item >= 0 && item < count && tagName(block.name, block.address + offset) === name) return this.row(b, item);
    }
    return undefined;
  }

  /** The reply's element for item i of block b, as a number (NaN when missing or without one). */
  private element(b: number, i: number): number {
    const at = this.elementStarts[b] + i;
    return at < this.values.length ? toNumber(this.values[at]) : NaN;
  }

  /** Why item i of block b was not read, when the reply says. */
  private cause(b: number, i: number): string | undefined {
    const at = this.elementStarts[b] + i;
    return at < this.values.length ? causeOf(this.values[at]) : undefined;
  }

  private row(b: number, item: number): ValueRow {
    const block = this.blocks[b];
    if (block.type === "string") return this.stringRow(b);
    const width = registerWidth(block.type);
    const rawAddress = block.address + item * width;
    const e = this.element(b, item);
    const word = Number.isNaN(e) ? null : low16(e);
    const bits = isBitArea(block.area);
    let value: string;
    if (Number.isNaN(e)) value = NO_VALUE;
    else if (bits) value = e !== 0 ? "ON" : "OFF";
    else value = formatValue(e, block.type, this.format);
    return {
      name: tagName(block.name, rawAddress),
      address: formatAddress(rawAddress, block.area, this.oneBased),
      rawAddress,
      hex: word === null ? "---" : "0x" + hexWord(word),
      type: block.type,
      area: block.area,
      value,
      exactValue: exactValueText(e, block.type),
      numeric: bits ? NaN : e,
      cause: Number.isNaN(e) ? this.cause(b, item) : undefined,
      readOnly: isReadOnlyArea(block.area),
      _blockIdx: b,
    };
  }

  /** A "string" block's one row: its raw words in hex and two characters per word, high byte first. */
  private stringRow(b: number): ValueRow {
    const block = this.blocks[b];
    const words = Array.from({ length: Math.max(0, block.quantity) }, (_, i) => low16(this.element(b, i)));
    let text = words
      .filter((w): w is number => w !== null)
      .map((w) => String.fromCharCode(w >> 8, w & 0xff))
      .join("");
    text = text.replace(/\0+$/, "");
    // The first word the reply gives a cause for stands for the block: its words come from one request.
    let cause: string | undefined;
    for (let i = 0; i < words.length && cause === undefined; i++) if (words[i] === null) cause = this.cause(b, i);
    return {
      name: block.name,
      address: formatAddress(block.address, block.area, this.oneBased),
      rawAddress: block.address,
      hex: words.map((w) => (w === null ? "????" : hexWord(w))).join(" "),
      type: "string",
      // The device's bytes as characters: its control bytes (ESC, CR, LF …) show as visible stand-ins.
      value: text === "" ? NO_VALUE : printableText(text),
      exactValue: text,
      numeric: NaN,
      cause,
      readOnly: isReadOnlyArea(block.area),
      _blockIdx: b,
    };
  }
}

/** The rows of the blocks for the reply, built as they are read (see `ValueRows`). */
export function buildValueRows(blocks: readonly ReadBlock[], values: readonly unknown[], oneBased: boolean, format: DisplayFormat): ValueRows {
  return new ValueRows(blocks, values, oneBased, format);
}
