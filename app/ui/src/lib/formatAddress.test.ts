import { describe, expect, it } from "vitest";
import { formatAddress } from "./formatAddress";

describe("formatAddress", () => {
  it.each([
    [0, "holding", "40001"],
    [0, "input", "30001"],
    [0, "discrete", "10001"],
    [0, "coil", "1"],
    [2999, "holding", "43000"],
    [9, "coil", "10"],
    [65535, "holding", "105536"],
    [7, "Holding", "8"], // areas are matched exactly; anything else counts like a coil
    [7, "constructor", "8"],
  ])("one-based: %s in %s gives %s", (address, area, text) => {
    expect(formatAddress(address, area, true)).toBe(text);
  });

  it.each(["holding", "input", "discrete", "coil", "other"])("0-based: the stored address in %s", (area) => {
    expect(formatAddress(0, area, false)).toBe("0");
    expect(formatAddress(2999, area, false)).toBe("2999");
  });
});
