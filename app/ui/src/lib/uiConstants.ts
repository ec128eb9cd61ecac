import type { Endianness } from "../types/backend";

export const REGISTER_AREAS = ["holding", "input", "coil", "discrete"] as const;

export const TAG_TYPES = ["uint16", "int16", "int32", "float32", "float64", "string"] as const;

/** Word-order labels as the user sees them, with the value sent to the back end. */
export const WORD_ORDERS: readonly { label: string; value: Endianness }[] = [
  { label: "AB CD", value: "big" },
  { label: "CD AB", value: "little" },
  { label: "BA DC", value: "swapped" },
];

/** 16-bit registers one item of a tag type occupies; unknown types (imported blocks) count as one. */
export function registerWidth(type: string): number {
  switch (type) {
    case "float64":
      return 4;
    case "float32":
    case "int32":
      return 2;
    default:
      return 1;
  }
}
