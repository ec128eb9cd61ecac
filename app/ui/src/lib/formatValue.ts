import type { DisplayFormat } from "../types/master";
import { hexWord } from "./hex";

const WIDE_TYPES = new Set(["float64", "float32", "int32"]);

/** The integer part's bit pattern, two's complement: truncated toward zero, then reduced modulo 2^32. */
function bitPattern(value: number, wide: boolean): number {
  const modulus = 2 ** 32;
  // `%` on doubles is exact, so even huge values keep their low bits.
  const low32 = ((Math.trunc(value) % modulus) + modulus) % modulus;
  return wide ? low32 : low32 % 0x10000;
}

/** Plain decimal text of a whole number, also beyond 1e21 where String() switches to exponent form. */
function wholeText(value: number): string {
  return Math.abs(value) < 1e21 ? String(value) : BigInt(value).toString();
}

/** The text of one decoded value in the chosen display format. */
export function formatValue(value: number, type: string, format: DisplayFormat | string): string {
  if (Number.isNaN(value)) return "---";
  if (type === "string") return String(value);
  if (format === "hex" || format === "bin") {
    // An infinity has no integer part whose bits could be shown.
    if (!Number.isFinite(value)) return "---";
    const wide = WIDE_TYPES.has(type);
    const bits = bitPattern(value, wide);
    if (format === "hex") return "0x" + hexWord(bits, wide ? 8 : 4);
    return bits.toString(2).padStart(wide ? 32 : 16, "0");
  }
  if (Number.isInteger(value)) return wholeText(value);
  if (!Number.isFinite(value)) return String(value);
  // toPrecision keeps exactly that many significant digits and switches to exponent form when the
  // decimal exponent is below -6 or at least the number of digits.
  return value.toPrecision(type === "float64" ? 15 : 4);
}

/**
 * The exact text of a decoded value in decimal, whatever the display format: the shortest text that
 * reads back to the same number of its type (a float32's own shortest form, so 12345.5 and not the
 * double's digits), whole numbers in plain digits. The write dialog starts with it, so writing it
 * back unchanged gives the device the words it holds. Empty when there is no number to write.
 */
export function exactValueText(value: number, type: string): string {
  if (!Number.isFinite(value)) return "";
  if (Number.isInteger(value) && Math.abs(value) < 1e21) return String(value);
  if (type === "float32" && Math.fround(value) === value) {
    for (let digits = 1; digits <= 9; digits++) {
      const text = value.toPrecision(digits);
      if (Math.fround(Number(text)) === value) return String(Number(text));
    }
  }
  // A double's own text is its shortest round trip.
  return String(value);
}
