import { describe, expect, it } from "vitest";
import { DEFAULT_BLOCKS } from "../store/blocksSlice";
import type { ReadBlock } from "../types/blocks";
import { blocksFromCsv, blocksToCsv } from "./blocksCsv";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });

describe("blocksToCsv", () => {
  it("writes the default list as a header and six lines, LF between, nothing at the end", () => {
    const text = blocksToCsv(DEFAULT_BLOCKS);
    const lines = text.split("\n");
    expect(lines).toHaveLength(7);
    expect(lines[0]).toBe("name,address,quantity,type,area");
    expect(lines[1]).toBe("Voltage,2999,3,float32,holding");
    expect(lines[4]).toBe("Power Quality,3017,4,float32,holding");
    expect(text.endsWith("holding")).toBe(true);
    expect(text).not.toMatch(/\r|^\uFEFF/);
  });

  it("writes only the header for an empty list", () => {
    expect(blocksToCsv([])).toBe("name,address,quantity,type,area");
  });

  it.each([
    { name: "A,B", cell: '"A,B"' },
    { name: 'Say "hi"', cell: '"Say ""hi"""' },
    { name: "two\nlines", cell: '"two\nlines"' },
    { name: " padded ", cell: '" padded "' },
    { name: "plain name", cell: "plain name" },
  ])("quotes the name $name only where the import would misread it", ({ name, cell }) => {
    expect(blocksToCsv([block({ name })]).split("\n").slice(1).join("\n")).toBe(`${cell},0,1,uint16,holding`);
  });

  it("writes numbers in plain number form", () => {
    expect(blocksToCsv([block({ address: 3000.5, quantity: 2 })])).toBe("name,address,quantity,type,area\nB,3000.5,2,uint16,holding");
  });
});

describe("blocksFromCsv", () => {
  it("reads back every block of an export, odd names included", () => {
    const blocks = [...DEFAULT_BLOCKS, block({ name: 'A,"B"', area: "coil" }), block({ name: " x ", type: "float64", quantity: 2 })];
    expect(blocksFromCsv(blocksToCsv(blocks))).toEqual(blocks);
  });

  it("reads a CRLF file as the LF file", () => {
    const lf = "name,address,quantity,type,area\nVoltage,2999,3,float32,holding\n\"A,B\",1,2,int16,input\n";
    expect(blocksFromCsv(lf.replace(/\n/g, "\r\n"))).toEqual(blocksFromCsv(lf));
    expect(blocksFromCsv(lf)).toEqual([block({ name: "Voltage", address: 2999, quantity: 3, type: "float32" }), block({ name: "A,B", address: 1, quantity: 2, type: "int16", area: "input" })]);
  });

  it.each([
    { what: "a header only", text: "name,address,quantity,type,area" },
    { what: "nothing", text: "" },
    { what: "blanks", text: "  \n \r\n" },
    { what: "lines of four cells", text: "h\nA,1,2,uint16\nB,3,4,int16" },
    { what: "a quantity of 0", text: "h\nA,1,0,uint16,holding" },
    { what: "a negative quantity", text: "h\nA,1,-2,uint16,holding" },
    { what: "a fractional quantity", text: "h\nA,1,2.5,uint16,holding" },
    { what: "a quantity beyond one area", text: "h\nA,1,65537,uint16,holding" },
    { what: "an endless quantity", text: "h\nA,1,Infinity,uint16,holding" },
    { what: "an address that is no number", text: "h\nA,x,2,uint16,holding" },
    { what: "an unquoted comma in the name", text: "h\nA,B,1,2,uint16,holding" },
  ])("reads no block from $what", ({ text }) => {
    expect(blocksFromCsv(text)).toEqual([]);
  });

  it("skips the first line whatever it holds, and unusable lines among usable ones", () => {
    const text = "Keep,1,1,uint16,holding\nA,0x0BB8,4,int32,input,extra\n\nbad\nB, 7 ,1e1, float64 , coil \nC,,2,string,holding";
    expect(blocksFromCsv(text)).toEqual([
      block({ name: "A", address: 3000, quantity: 4, type: "int32", area: "input" }),
      block({ name: "B", address: 7, quantity: 10, type: "float64", area: "coil" }),
      block({ name: "C", address: 0, quantity: 2, type: "string" }),
    ]);
  });

  it("takes name, type and area as they stand, outside the lists too", () => {
    expect(blocksFromCsv("h\nX,1,1,float,outputs")).toEqual([block({ name: "X", address: 1, type: "float", area: "outputs" })]);
  });

  it("keeps doubled quotes and line ends inside a quoted name, and ends an unterminated quote at the end", () => {
    expect(blocksFromCsv('h\n"a ""q""\nb",1,1,uint16,holding').map((b) => b.name)).toEqual(['a "q"\nb']);
    expect(blocksFromCsv('h\n"open,1,1,uint16,holding')).toEqual([]);
  });
});
