import { describe, expect, it } from "vitest";
import { DEFAULT_BLOCKS } from "../store/blocksSlice";
import type { ReadBlock } from "../types/blocks";
import { buildTags } from "./buildTags";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });

describe("buildTags", () => {
  it("gives the six default blocks 18 tags, two registers each, covering 2999 to 3034", () => {
    const tags = buildTags(DEFAULT_BLOCKS);
    expect(tags).toHaveLength(18);
    expect(tags[0]).toEqual({ name: "Voltage_2999", address: 2999, quantity: 2, area: "holding", register_area: "holding", type: "float32", scale: 1 });
    expect(Object.keys(tags[0])).toEqual(["name", "address", "quantity", "area", "register_area", "type", "scale"]);
    expect(tags[1].name).toBe("Voltage_3001");
    expect(tags.map((t) => t.address)).toEqual(Array.from({ length: 18 }, (_, i) => 2999 + 2 * i));
    expect(tags[17].name).toBe("Energy_3033");
    expect(tags.filter((t) => t.name.startsWith("Power Quality_")).map((t) => t.address)).toEqual([3017, 3019, 3021, 3023]);
  });

  it.each([
    { what: "leading zeros to three digits", b: block({ name: "Pump", address: 5, quantity: 2 }), names: ["Pump_005", "Pump_006"] },
    { what: "address 0", b: block({ name: "C", address: 0, area: "coil" }), names: ["C_000"] },
    { what: "two digits", b: block({ name: "X", address: 99, quantity: 2 }), names: ["X_099", "X_100"] },
    { what: "five digits kept whole", b: block({ name: "Pump", address: 12345 }), names: ["Pump_12345"] },
    { what: "float64 steps by 4", b: block({ name: "F", address: 100, quantity: 3, type: "float64" }), names: ["F_100", "F_104", "F_108"] },
    { what: "int32 steps by 2", b: block({ name: "I", address: 7, quantity: 2, type: "int32" }), names: ["I_007", "I_009"] },
    { what: "an imported unknown type steps by 1", b: block({ name: "U", address: 1, quantity: 2, type: "float" }), names: ["U_001", "U_002"] },
  ])("names tags: $what", ({ b, names }) => {
    expect(buildTags([b]).map((t) => t.name)).toEqual(names);
  });

  it("makes exactly `quantity` tags per block, with each type's register width", () => {
    const tags = buildTags([block({ type: "uint16", quantity: 2 }), block({ name: "D", type: "float64", quantity: 2, address: 10 })]);
    expect(tags.map((t) => [t.name, t.address, t.quantity, t.type])).toEqual([
      ["B_000", 0, 1, "uint16"],
      ["B_001", 1, 1, "uint16"],
      ["D_010", 10, 4, "float64"],
      ["D_014", 14, 4, "float64"],
    ]);
  });

  it("reads a string block as raw registers, one uint16 per item", () => {
    const tags = buildTags([block({ name: "Label", address: 40, quantity: 3, type: "string", area: "input" })]);
    expect(tags.map((t) => [t.name, t.address, t.quantity, t.type, t.register_area])).toEqual([
      ["Label_040", 40, 1, "uint16", "input"],
      ["Label_041", 41, 1, "uint16", "input"],
      ["Label_042", 42, 1, "uint16", "input"],
    ]);
  });

  it("passes an imported area through as both area keys", () => {
    const [tag] = buildTags([block({ area: "weird" })]);
    expect([tag.area, tag.register_area]).toEqual(["weird", "weird"]);
  });
});
