import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { invoke } from "./commands";

// The type checks below are the point of the typed map: `npm run build` runs tsc over this file, and
// each @ts-expect-error fails the build if the call it marks were accepted.
function typeChecks() {
  // @ts-expect-error a misspelt command name
  void invoke("read_tag", { tags: [] });
  // @ts-expect-error a command name differs from "connect" by case
  void invoke("Connect", { config: { host: "h", port: 1, unit_id: 1, timeout_ms: 1, poll_interval_ms: 1, endianness: "big" } });
  // @ts-expect-error an argument under the wrong key
  void invoke("slave_read_registers", { first: 0, count: 1 });
  // @ts-expect-error an argument of the wrong type
  void invoke("scan_network", { subnet: "127.0.0", port: "502" });
  // @ts-expect-error a command with arguments called without them
  void invoke("sim_start");
  // @ts-expect-error an endianness the back end does not know
  void invoke("connect", { config: { host: "h", port: 1, unit_id: 1, timeout_ms: 1, poll_interval_ms: 1, endianness: "BIG" } });
  // Replies are typed too: a number list for the registers.
  void invoke("slave_read_registers", { start: 0, count: 2 }).then((regs) => {
    const first: number = regs[0];
    // @ts-expect-error the reply is not a text
    const wrong: string = regs;
    return [first, wrong];
  });
  void invoke("disconnect");
}
void typeChecks;

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge({ slave_read_registers: () => [1, 2], sim_stop: () => null, disconnect: () => null });
});
afterEach(() => fake.remove());

describe("typed invoke", () => {
  it("sends the name and argument object unchanged and resolves with the reply", async () => {
    await expect(invoke("slave_read_registers", { start: 0, count: 2 })).resolves.toEqual([1, 2]);
    expect(fake.calls).toEqual([{ cmd: "slave_read_registers", args: { start: 0, count: 2 } }]);
  });

  it("sends an empty object for a command called without arguments", async () => {
    await invoke("sim_stop");
    expect(fake.calls).toEqual([{ cmd: "sim_stop", args: {} }]);
  });

  it("rejects with the bridge's text when no bridge exists", async () => {
    delete window.__QUORVANE_INTERNALS__;
    await expect(invoke("disconnect")).rejects.toBe("the command bridge is not available");
  });
});
