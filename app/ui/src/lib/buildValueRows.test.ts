import { describe, expect, it } from "vitest";
import { DEFAULT_BLOCKS } from "../store/blocksSlice";
import type { ReadBlock } from "../types/blocks";
import type { DisplayFormat } from "../types/master";
import { buildValueRows as lazyRows } from "./buildValueRows";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });
const f64 = (v: number | null) => ({ Float64: v });
/** Every row, each built as `at` builds it. */
const buildValueRows = (...args: Parameters<typeof lazyRows>) => {
  const rows = lazyRows(...args);
  return Array.from({ length: rows.length }, (_, i) => rows.at(i)!);
};

describe("buildValueRows", () => {
  it("shows — and --- on every row before the first reply", () => {
    const rows = buildValueRows(DEFAULT_BLOCKS, [], false, "dec");
    expect(rows).toHaveLength(18);
    expect(rows.every((r) => r.value === "—" && r.hex === "---")).toBe(true);
    expect(rows.map((r) => r._blockIdx)).toEqual([0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 5, 5, 5, 5]);
  });

  it("puts element 1 of the reply on Voltage_3001 and the last on Energy_3033", () => {
    const values = Array.from({ length: 18 }, (_, i) => f64(i + 0.5));
    const rows = buildValueRows(DEFAULT_BLOCKS, values, false, "dec");
    expect(rows[1]).toEqual({ name: "Voltage_3001", address: "3001", rawAddress: 3001, hex: "0x0001", type: "float32", area: "holding", value: "1.500", exactValue: "1.5", numeric: 1.5, readOnly: false, _blockIdx: 0 });
    expect([rows[17].name, rows[17].value]).toEqual(["Energy_3033", "17.50"]);
  });

  it("takes the elements of a later block after the quantities of the blocks before it", () => {
    const blocks = [block({ quantity: 2 }), block({ name: "D", address: 10, quantity: 2, type: "float64" })];
    const rows = buildValueRows(blocks, [f64(1), f64(2), f64(3.25), f64(4)], false, "dec");
    expect(rows.map((r) => [r.name, r.value])).toEqual([
      ["B_000", "1"],
      ["B_001", "2"],
      ["D_010", "3.25000000000000"],
      ["D_014", "4"],
    ]);
  });

  it.each<{ format: DisplayFormat; area: string; e: number; value: string; hex: string }>([
    { format: "dec", area: "coil", e: 1, value: "ON", hex: "0x0001" },
    { format: "hex", area: "coil", e: 1, value: "ON", hex: "0x0001" },
    { format: "bin", area: "coil", e: 1, value: "ON", hex: "0x0001" },
    { format: "dec", area: "coil", e: 0, value: "OFF", hex: "0x0000" },
    { format: "hex", area: "discrete", e: 0, value: "OFF", hex: "0x0000" },
    { format: "bin", area: "discrete", e: 5, value: "ON", hex: "0x0005" },
    { format: "dec", area: "holding", e: -1, value: "-1", hex: "0xFFFF" },
    { format: "hex", area: "input", e: 65535, value: "0xFFFF", hex: "0xFFFF" },
    { format: "bin", area: "holding", e: 5, value: "0000000000000101", hex: "0x0005" },
    { format: "dec", area: "holding", e: 70000.9, value: "7.000e+4", hex: "0x1170" },
  ])("shows $e in a $area row in $format as $value with hex $hex", ({ format, area, e, value, hex }) => {
    const [row] = buildValueRows([block({ area })], [f64(e)], false, format);
    expect([row.value, row.hex]).toEqual([value, hex]);
  });

  it.each([
    { what: "null", element: f64(null) },
    { what: "a missing element", element: undefined },
    { what: "an element without a number", element: { Float64: "x" } },
  ])("shows — and --- for $what and keeps the rows around it", ({ element }) => {
    const values = element === undefined ? [f64(7)] : [f64(7), element, f64(9)];
    const rows = buildValueRows([block({ quantity: 3 })], values, false, "dec");
    expect(rows.map((r) => [r.value, r.hex])).toEqual([
      ["7", "0x0007"],
      ["—", "---"],
      element === undefined ? ["—", "---"] : ["9", "0x0009"],
    ]);
  });

  it("carries the cause of a failed block on its rows, and none on the rows read", () => {
    const failed = { Float64: null, error: "Read failed: \u001b[2Junit id mismatch" };
    const blocks = [block({ name: "A", quantity: 2 }), block({ name: "X", address: 50, quantity: 2 })];
    const rows = buildValueRows(blocks, [f64(1), f64(2), failed, failed], false, "dec");
    expect(rows.map((r) => [r.name, r.value, r.hex, r.cause])).toEqual([
      ["A_000", "1", "0x0001", undefined],
      ["A_001", "2", "0x0002", undefined],
      ["X_050", "—", "---", "Read failed: \\x1B[2Junit id mismatch"],
      ["X_051", "—", "---", "Read failed: \\x1B[2Junit id mismatch"],
    ]);
  });

  it.each([
    ["holding", false],
    ["coil", false],
    ["input", true],
    ["discrete", true],
  ])("marks rows of the area %s read-only: %s", (area, readOnly) => {
    expect(buildValueRows([block({ area }), block({ area, type: "string" })], [], false, "dec").map((r) => r.readOnly)).toEqual([readOnly, readOnly]);
  });

  it("writes addresses one-based by area", () => {
    const blocks = [block({ area: "holding", address: 2999 }), block({ area: "input" }), block({ area: "coil" }), block({ area: "discrete", address: 9 })];
    expect(buildValueRows(blocks, [], true, "dec").map((r) => r.address)).toEqual(["43000", "30001", "1", "10010"]);
  });

  describe("string blocks", () => {
    const text = (s: string) => {
      const words: number[] = [];
      for (let i = 0; i < s.length; i += 2) words.push((s.charCodeAt(i) << 8) | (s.charCodeAt(i + 1) || 0));
      return words;
    };

    it.each([
      { what: "two characters per word, high byte first", words: text("PUMP-7"), value: "PUMP-7", hex: "5055 4D50 2D37" },
      { what: "NULs at the end removed", words: [...text("AB"), 0, 0], value: "AB", hex: "4142 0000 0000" },
      { what: "an odd length padded with NUL", words: text("ABC"), value: "ABC", hex: "4142 4300" },
      { what: "nothing left", words: [0, 0], value: "—", hex: "0000 0000" },
      { what: "unread words skipped in the text", words: [0x4142, null, 0x4344], value: "ABCD", hex: "4142 ???? 4344" },
      { what: "bytes above 127 as codes 128 to 255", words: [0xe9ff], value: "\u00e9\u00ff", hex: "E9FF" },
    ])("decodes $what", ({ words, value, hex }) => {
      const b = block({ name: "Label", address: 40, quantity: words.length, type: "string", area: "input" });
      const [row] = buildValueRows([b], words.map(f64), false, "hex");
      expect(row).toEqual({ name: "Label", address: "40", rawAddress: 40, hex, type: "string", value, exactValue: value === "—" ? "" : value, numeric: NaN, readOnly: true, _blockIdx: 0 });
      expect("area" in row).toBe(false);
    });

    it("shows the device's control bytes as visible stand-ins and keeps the exact text for the write dialog", () => {
      // ESC [31m, then CR LF: a device's label that would recolour or break a log line.
      const b = block({ name: "Label", quantity: 4, type: "string" });
      const [row] = buildValueRows([b], [0x1b5b, 0x3331, 0x6d41, 0x0d0a].map(f64), false, "dec");
      expect(row.value).toBe("\\x1B[31mA\\r\\n");
      expect(row.exactValue).toBe("\u001b[31mA\r\n");
    });

    it("carries the cause of its first unread word", () => {
      const b = block({ name: "Label", quantity: 2, type: "string" });
      const [row] = buildValueRows([b], [{ Float64: null, error: "IllegalDataAddress" }, { Float64: null, error: "IllegalDataAddress" }], false, "dec");
      expect([row.value, row.hex, row.cause]).toEqual(["—", "???? ????", "IllegalDataAddress"]);
    });

    it("makes one row of a string block and shifts the later blocks by its quantity", () => {
      // (The trend reads `numeric`: NaN here, a string row gives no sample.)
      const blocks = [block({ name: "S", type: "string", quantity: 2 }), block({ name: "N", address: 9 })];
      const rows = buildValueRows(blocks, [f64(0x4142), f64(0), f64(42)], true, "dec");
      expect(rows.map((r) => [r.name, r.address, r.value, r._blockIdx])).toEqual([
        ["S", "40001", "AB", 0],
        ["N_009", "40010", "42", 1],
      ]);
    });
  });

  describe("the number behind each value, which the trend records", () => {
    it.each<[string, Partial<ReadBlock>, DisplayFormat, (number | null)[], number[]]>([
      ["holding registers in every format", { quantity: 2, type: "int16" }, "hex", [-1, 300], [-1, 300]],
      ["a fraction shown in four digits keeps its value", { type: "float32" }, "dec", [230.456], [230.456]],
      ["coil rows show ON/OFF and give no number", { quantity: 2, area: "coil" }, "dec", [1, 0], [NaN, NaN]],
      ["discrete rows too", { area: "discrete" }, "bin", [1], [NaN]],
      ["a value without a number", { quantity: 2 }, "dec", [null], [NaN, NaN]],
    ])("%s", (_, b, format, values, numbers) => {
      const rows = buildValueRows([block(b)], values.map(f64), false, format);
      expect(rows.map((r) => r.numeric)).toEqual(numbers);
    });
  });
});
