import { describe, expect, it } from "vitest";
import { exactValueText, formatValue } from "./formatValue";

describe("formatValue", () => {
  it.each([
    // the documented decimal cases
    [230.456, "float32", "230.5"],
    [0.5, "float32", "0.5000"],
    [12345.5, "float32", "1.235e+4"],
    [12, "float64", "12"],
    // four significant digits for every type but float64, fifteen for float64
    [230.456, "float64", "230.456000000000"],
    [1 / 3, "float64", "0.333333333333333"],
    [1 / 3, "uint16", "0.3333"],
    [-2.5, "int16", "-2.500"],
    [-0.000123456, "float32", "-0.0001235"],
    // exponent form below 1e-6 and from 10^digits on
    [0.0000001234, "float32", "1.234e-7"],
    [0.000001234, "float32", "0.000001234"],
    [9999.5, "float32", "1.000e+4"],
    [1234567890123456.5, "float64", "1.23456789012346e+15"],
    // whole values as plain decimals, also huge and negative ones
    [0, "float32", "0"],
    [-0, "int16", "0"],
    [-32768, "int16", "-32768"],
    [4294967295, "int32", "4294967295"],
    [1e21, "float64", "1000000000000000000000"],
    [-1e22, "float64", "-10000000000000000000000"],
    [Infinity, "float64", "Infinity"],
  ])("DEC: %s as %s gives %s", (value, type, text) => {
    expect(formatValue(value, type, "dec")).toBe(text);
  });

  it.each([
    [-1, "int16", "0xFFFF"],
    [-1, "int32", "0xFFFFFFFF"],
    [230.9, "float32", "0x000000E6"],
    [5, "uint16", "0x0005"],
    [65535, "uint16", "0xFFFF"],
    [65536, "uint16", "0x0000"],
    [0x12345, "int16", "0x2345"],
    [-1.9, "int16", "0xFFFF"],
    [-230.9, "float32", "0xFFFFFF1A"],
    [0.7, "float64", "0x00000000"],
    [4294967296 + 7, "int32", "0x00000007"],
    [2 ** 53 + 2, "float64", "0x00000002"],
    [-(2 ** 40) - 1, "float64", "0xFFFFFFFF"],
    [1e300, "float64", "0x00000000"],
    [17, "coil-or-unknown", "0x0011"],
  ])("HEX: %s as %s gives %s", (value, type, text) => {
    expect(formatValue(value, type, "hex")).toBe(text);
  });

  it.each([
    [5, "uint16", "0000000000000101"],
    [-1, "int16", "1111111111111111"],
    [-1, "int32", "11111111111111111111111111111111"],
    [230.9, "float32", "00000000000000000000000011100110"],
    [-2.5, "int16", "1111111111111110"],
    [2 ** 32 + 1, "float64", "00000000000000000000000000000001"],
  ])("BIN: %s as %s gives %s", (value, type, text) => {
    expect(formatValue(value, type, "bin")).toBe(text);
  });

  it.each(["dec", "hex", "bin"])("NaN gives --- in %s", (format) => {
    for (const type of ["uint16", "int16", "int32", "float32", "float64", "string"]) expect(formatValue(NaN, type, format)).toBe("---");
  });

  it.each(["hex", "bin"])("an infinity has no bit pattern to show in %s", (format) => {
    expect(formatValue(Infinity, "float32", format)).toBe("---");
    expect(formatValue(-Infinity, "int16", format)).toBe("---");
  });

  it.each([
    ["dec", 65, "65"],
    ["hex", 65, "65"],
    ["bin", 65.5, "65.5"],
  ])("a string-type value is plain text in %s", (format, value, text) => {
    expect(formatValue(value, "string", format)).toBe(text);
  });

  it("formats any format other than hex and bin as decimal", () => {
    expect(formatValue(0.5, "float32", "oct")).toBe("0.5000");
  });
});

describe("exactValueText", () => {
  const f32 = Math.fround;
  it.each<[string, number, string, string]>([
    ["a float32 shown as 1.235e+4", f32(12345.5), "float32", "12345.5"],
    ["a float32 shown in four digits", f32(230.456), "float32", "230.456"],
    ["a negative float32", f32(-273.15), "float32", "-273.15"],
    ["a float32 without its double's digits", f32(0.1), "float32", "0.1"],
    ["the largest float32", f32(3.4028234663852886e38), "float32", "3.4028235e+38"],
    ["the smallest float32", f32(1e-45), "float32", "1e-45"],
    ["a whole float32 in plain digits", f32(16777216), "float32", "16777216"],
    ["a float64 in its shortest round trip", 1 / 3, "float64", "0.3333333333333333"],
    ["an int16", -500, "int16", "-500"],
    ["a uint16", 65535, "uint16", "65535"],
    ["an int32", -2147483648, "int32", "-2147483648"],
    ["no number", NaN, "float32", ""],
    ["an infinity, which no write can carry", Infinity, "float32", ""],
  ])("writes %s exactly", (_, value, type, text) => {
    expect(exactValueText(value, type)).toBe(text);
    if (text !== "") expect(type === "float32" ? Math.fround(Number(text)) : Number(text)).toBe(value);
  });
});
