import { describe, expect, it } from "vitest";
import { loadConnProfiles, saveConnProfiles } from "./connProfileStorage";

const KEY = "quorvane-conn-profiles";
const good = {
  name: "Plant A",
  transport: "rtu",
  tcp: { host: "10.0.0.5", port: 1502, unitId: 3, pollInterval: 250 },
  rtu: { port: "/dev/ttyUSB0", baudRate: 19200, dataBits: 8, stopBits: 1, parity: "even", unitId: 4 },
  blocks: [{ name: "V", address: 1, quantity: 2, type: "float32", area: "input" }],
};

describe("connProfileStorage", () => {
  it("reads back what it wrote, keys in order", () => {
    saveConnProfiles([good as never]);
    expect(localStorage.getItem(KEY)).toBe(JSON.stringify([good]));
    expect(JSON.stringify(loadConnProfiles())).toBe(JSON.stringify([good]));
  });

  it.each([
    { what: "no key", text: null },
    { what: "a text that does not parse", text: "{oops" },
    { what: "an object", text: '{"name":"A"}' },
    { what: "a number", text: "5" },
    { what: "null", text: "null" },
  ])("gives the empty list for $what", ({ text }) => {
    if (text !== null) localStorage.setItem(KEY, text);
    expect(loadConnProfiles()).toEqual([]);
  });

  it("drops elements without a text name and gives missing or ill-typed fields the start values", () => {
    localStorage.setItem(
      KEY,
      JSON.stringify([1, null, [], { name: 7 }, { name: "Bare" }, { name: "Odd", transport: "x", tcp: { host: 5, port: "502" }, rtu: [], blocks: [3, { name: "B", quantity: 1e9 }] }, good]),
    );
    const list = loadConnProfiles();
    expect(list.map((p) => p.name)).toEqual(["Bare", "Odd", "Plant A"]);
    const fresh = { transport: "tcp", tcp: { host: "127.0.0.1", port: 502, unitId: 1, pollInterval: 1000 }, rtu: { port: "", baudRate: 9600, dataBits: 8, stopBits: 1, parity: "none", unitId: 1 } };
    expect(list[0]).toEqual({ name: "Bare", ...fresh, blocks: [] });
    expect(list[1]).toEqual({ name: "Odd", ...fresh, blocks: [{ name: "B", address: 0, quantity: 0, type: "", area: "" }] });
    expect(list[2]).toEqual(good);
  });
});
