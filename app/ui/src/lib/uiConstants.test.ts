import { describe, expect, it } from "vitest";
import { REGISTER_AREAS, TAG_TYPES, WORD_ORDERS, registerWidth } from "./uiConstants";

describe("uiConstants", () => {
  it.each([
    ["float64", 4],
    ["float32", 2],
    ["int32", 2],
    ["uint16", 1],
    ["int16", 1],
    ["string", 1],
    ["bool", 1],
    ["FLOAT64", 1],
  ])("registerWidth(%s) is %i", (type, width) => {
    expect(registerWidth(type)).toBe(width);
  });

  it("lists areas, types and word orders in their order", () => {
    expect(REGISTER_AREAS).toEqual(["holding", "input", "coil", "discrete"]);
    expect(TAG_TYPES).toEqual(["uint16", "int16", "int32", "float32", "float64", "string"]);
    expect(WORD_ORDERS.map((w) => [w.label, w.value])).toEqual([
      ["AB CD", "big"],
      ["CD AB", "little"],
      ["BA DC", "swapped"],
    ]);
  });
});
