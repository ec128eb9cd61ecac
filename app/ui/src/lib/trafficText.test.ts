import { describe, expect, it } from "vitest";
import type { TcpEvent, TrafficEntry } from "../types/backend";
import {
  addressDetail,
  addressRange,
  chipText,
  deltaText,
  eventTone,
  frameItems,
  functionDetail,
  functionName,
  hasFrameItems,
  matchesTrafficFilter,
  registersDetail,
  tcpCopyText,
  tcpCsv,
  trafficCopyText,
  trafficCsv,
} from "./trafficText";
import { longTime } from "./timeText";

const at = new Date(2025, 2, 14, 9, 26, 53, 120).getTime();
const tx = (function_code: number, address: number, length: number, data: string, timestamp = at): TrafficEntry => ({
  timestamp,
  direction: "TX",
  function_code,
  address,
  data,
  length,
});
const rx = (function_code: number, address: number, length: number, data: string, timestamp = at): TrafficEntry => ({
  ...tx(function_code, address, length, data, timestamp),
  direction: "RX",
});

describe("function names", () => {
  it.each<[number, string, string]>([
    [1, "Read Coils", "Read Coils (FC01)"],
    [2, "Read Discrete", "Read Discrete (FC02)"],
    [3, "Read Holding", "Read Holding (FC03)"],
    [4, "Read Input", "Read Input (FC04)"],
    [5, "Write Coil", "Write Coil (FC05)"],
    [6, "Write Single", "Write Single (FC06)"],
    [15, "Write Coils", "Write Coils (FC0F)"],
    [16, "Write Multiple", "Write Multiple (FC10)"],
    [43, "FC43", "FC43 (FC2B)"],
    [0, "FC0", "FC0 (FC00)"],
    [255, "FC255", "FC255 (FCFF)"],
  ])("code %d is %s, detailed %s", (code, name, detail) => {
    expect([functionName(code), functionDetail(code)]).toEqual([name, detail]);
  });
});

describe("address ranges", () => {
  it.each<[number, number, string, string, string]>([
    [40, 4, "40-43", "40-43 (0x0028)", "4 words"],
    [40, 1, "40", "40 (0x0028)", "1 word"],
    [40, 0, "40", "40 (0x0028)", "0 word"],
    [0, 125, "0-124", "0-124 (0x0000)", "125 words"],
    [65535, 1, "65535", "65535 (0xFFFF)", "1 word"],
    [2999, 2, "2999-3000", "2999-3000 (0x0BB7)", "2 words"],
  ])("address %d length %d shows %s", (address, length, range, detail, words) => {
    expect([addressRange(address, length), addressDetail(address, length), registersDetail(length)]).toEqual([range, detail, words]);
  });
});

describe("the gap column", () => {
  it.each<[string, number, number | undefined, string]>([
    ["the first shown entry has none", 1000, undefined, ""],
    ["the same millisecond is below 1 ms", 1000, 1000, "<1ms"],
    ["one millisecond", 1001, 1000, "1ms"],
    ["a poll period", 1100, 1000, "100ms"],
    ["beyond a second stays in milliseconds", 4500, 1000, "3500ms"],
  ])("%s", (_, ms, prev, text) => {
    expect(deltaText(ms, prev)).toBe(text);
  });
});

describe("frame chips", () => {
  it.each<[string, string, boolean, string[]]>([
    ["a register list", '["0x0001", "0x00FF"]', true, ["0x0001", "0x00FF"]],
    ["lower-case words are shown in capitals", '["0xab12"]', true, ["0xAB12"]],
    ["a bit list", "[1, 0, 1]", true, ["0x1", "0x0", "0x1"]],
    ["an empty list", "[]", true, []],
    ["the word of a single write", "0x00FF", true, ["0x00FF"]],
    ["a read request's count", "count=6", false, ["0xCOUNT=6"]],
    ["a coil write", "coil=ON", false, ["0xCOIL=ON"]],
    ["the retry note", "(retry with FC0F)", false, ["0x(RETRY WITH FC0F)"]],
  ])("%s", (_, data, framed, chips) => {
    // frameItems is the rule as it stands; the view applies it only to texts that carry frame words.
    expect(hasFrameItems(data)).toBe(framed);
    expect(frameItems(data).map(chipText)).toEqual(chips);
  });
});

describe("the traffic filter", () => {
  const read = tx(3, 3000, 2, "count=2");
  const reply = rx(3, 100, 2, '["0x0BB8", "0x0001"]');
  const coil = tx(5, 7, 1, "coil=ON");
  const input = rx(4, 12, 3000, "[]");
  const all = [read, reply, coil, input];

  it.each<[string, "TX" | "RX" | null, string, TrafficEntry[]]>([
    ["no direction and no text shows all", null, "", all],
    ["TX shows requests only", "TX", "", [read, coil]],
    ["RX shows replies only", "RX", "", [reply, input]],
    ["hold matches every function 3 entry through its name", null, "hold", [read, reply]],
    ["the name matches whatever the case", null, "READ HOLDING", [read, reply]],
    ["3000 matches by address and by length", null, "3000", [read, input]],
    ["data text is matched lower-cased", null, "0x0bb8", [reply]],
    ["coil=on matches the coil write", null, "coil=on", [coil]],
    ["direction and text both apply", "RX", "hold", [reply]],
    ["a text found nowhere shows nothing", null, "nothing", []],
  ])("%s", (_, direction, text, expected) => {
    expect(all.filter((e) => matchesTrafficFilter(e, direction, text))).toEqual(expected);
  });
});

describe("connection event colours", () => {
  it.each<[string, string]>([
    ["connect", "success"],
    ["connecting", "muted"],
    ["disconnect", "danger"],
    ["error", "danger"],
    ["connect failed", "danger"],
    ["timeout", "warn"],
    ["read timeout", "warn"],
    ["something else", "muted"],
  ])("%s is %s", (type, tone) => {
    expect(eventTone(type)).toBe(tone);
  });
});

describe("traffic copies and CSV", () => {
  const entries = [tx(3, 40, 4, "count=4", at), rx(3, 40, 4, '["0x0001", "0x00FF", "0x0000", "0x0002"]', at + 12)];
  const events: TcpEvent[] = [
    { timestamp: at, event_type: "connecting", detail: "127.0.0.1:5020" },
    { timestamp: at + 3, event_type: "error", detail: 'refused, "now"\nretry' },
  ];

  it("copies Modbus entries as time, direction, function, addr=range, len and data", () => {
    expect(trafficCopyText(entries)).toBe(
      `${longTime(at)} TX Read Holding addr=40-43 len=4 count=4\n` +
        `${longTime(at + 12)} RX Read Holding addr=40-43 len=4 ["0x0001", "0x00FF", "0x0000", "0x0002"]`,
    );
  });

  it("copies TCP events as time, type and detail", () => {
    expect(tcpCopyText(events)).toBe(`${longTime(at)} connecting 127.0.0.1:5020\n${longTime(at + 3)} error refused, "now"\nretry`);
  });

  it("exports Modbus entries with quoted name, range and data, inner quotes doubled", () => {
    expect(trafficCsv(entries)).toBe(
      "Timestamp,Direction,FunctionCode,Function,Address,AddressRange,Length,Data\n" +
        `${longTime(at)},TX,3,"Read Holding",40,"40-43",4,"count=4"\n` +
        `${longTime(at + 12)},RX,3,"Read Holding",40,"40-43",4,"[""0x0001"", ""0x00FF"", ""0x0000"", ""0x0002""]"`,
    );
  });

  it("exports an unknown function by its FC name and a single address without a range", () => {
    expect(trafficCsv([rx(43, 9, 1, "")])).toBe(
      `Timestamp,Direction,FunctionCode,Function,Address,AddressRange,Length,Data\n${longTime(at)},RX,43,"FC43",9,"9",1,""`,
    );
  });

  it("exports TCP events with quoted type and detail, commas and line feeds inside the quotes", () => {
    expect(tcpCsv(events)).toBe(
      `Timestamp,Event,Detail\n${longTime(at)},"connecting","127.0.0.1:5020"\n${longTime(at + 3)},"error","refused, ""now""\nretry"`,
    );
  });

  it("empty lists export their header alone", () => {
    expect([trafficCsv([]), tcpCsv([])]).toEqual(["Timestamp,Direction,FunctionCode,Function,Address,AddressRange,Length,Data", "Timestamp,Event,Detail"]);
  });
});
