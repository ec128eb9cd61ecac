import { describe, expect, it } from "vitest";
import { toNumber } from "./toNumber";

describe("toNumber", () => {
  it.each<[string, unknown, number]>([
    ["a number", 12.5, 12.5],
    ["a negative number", -3, -3],
    ["the Float64 object", { Float64: 12.5 }, 12.5],
    ["another case object", { Int16: -5 }, -5],
    ["the first numeric property", { a: "x", b: 2, c: 3 }, 2],
    ["a numeric text", "42", 42],
    ["a fractional text", " 1.5 ", 1.5],
    ["a hexadecimal text", "0x10", 16],
    ["a text that is no number", "abc", 0],
    ["the empty text", "", 0],
  ])("%s", (_, value, expected) => {
    expect(toNumber(value)).toBe(expected);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a missing element", undefined],
    ["{Float64: null}", { Float64: null }],
    ["an empty object", {}],
    ["a boolean", true],
  ])("%s gives NaN", (_, value) => {
    expect(toNumber(value)).toBeNaN();
  });

  it("NaN stays NaN", () => {
    expect(toNumber(NaN)).toBeNaN();
  });
});
