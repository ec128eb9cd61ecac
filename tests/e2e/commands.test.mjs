// Program commands through the real window, the real bridge and the real back end: the slave's register
// commands on a real listener, plain-string rejections, and "tcp-event" reaching page listeners.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { accepts, freePort, invoke, sessionForThisFile, waitFor } from "./lib/harness.mjs";

const current = sessionForThisFile();

describe("program commands through the bridge", () => {
  it("starts the slave, writes and reads its registers, and rejects with plain strings", async () => {
    const port = await freePort();
    const start = await invoke(current.browser, "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 100 } });
    assert.deepEqual(start, { ok: null });
    assert.equal(await accepts(port), true, "the slave listens on its port");

    for (const [address, value] of [[7, 17], [99, 65535], [0, 1]])
      assert.deepEqual(await invoke(current.browser, "slave_write_register", { address, value }), { ok: null });
    assert.deepEqual(await invoke(current.browser, "slave_read_registers", { start: 5, count: 3 }), { ok: [0, 0, 17] });
    assert.deepEqual(await invoke(current.browser, "slave_read_registers", { start: 98, count: 5 }), { ok: [0, 65535] });
    assert.deepEqual(await invoke(current.browser, "slave_read_registers", { start: 100, count: 1 }), { ok: [] });

    const rejected = [
      {
        cmd: "slave_write_register",
        args: { address: 7, value: 70000 },
        err: "invalid args `value` for command `slave_write_register`: invalid value: integer `70000`, expected u16",
      },
      {
        cmd: "slave_write_register",
        args: { address: 7.5, value: 1 },
        err: "invalid args `address` for command `slave_write_register`: invalid type: floating point `7.5`, expected u16",
      },
      {
        cmd: "slave_read_registers",
        args: { count: 1 },
        err: "invalid args `start` for command `slave_read_registers`: command slave_read_registers missing required key start",
      },
      { cmd: "slave_write_register", args: { address: 100, value: 1 }, err: "Address 100 out of range" },
      // Integers beyond the 64-bit range are refused as written (the page writes 2^64 as 18446744073709552000).
      {
        cmd: "slave_write_register",
        args: { address: 2 ** 64, value: 1 },
        err: "invalid args `address` for command `slave_write_register`: invalid value: integer `18446744073709552000`, expected u16",
      },
      {
        cmd: "slave_write_register",
        args: { address: 7, value: -(2 ** 64) },
        err: "invalid args `value` for command `slave_write_register`: invalid value: integer `-18446744073709552000`, expected u16",
      },
    ];
    for (const c of rejected)
      assert.deepEqual(await invoke(current.browser, c.cmd, c.args), { err: c.err, type: "string" }, `${c.cmd} ${JSON.stringify(c.args)}`);
    // A refused call changed nothing.
    assert.deepEqual(await invoke(current.browser, "slave_read_registers", { start: 0, count: 8 }), { ok: [1, 0, 0, 0, 0, 0, 0, 17] });

    assert.deepEqual(await invoke(current.browser, "slave_stop"), { ok: null });
    await waitFor(async () => !(await accepts(port)), "the listener to close", 5_000);
    for (const [cmd, args] of [
      ["slave_read_registers", { start: 0, count: 1 }],
      ["slave_write_register", { address: 0, value: 1 }],
    ])
      assert.deepEqual(await invoke(current.browser, cmd, args), { err: "Slave not running", type: "string" }, cmd);
    assert.deepEqual(await invoke(current.browser, "slave_stop"), { ok: null });
  });

  it("delivers tcp-event after disconnect, and no more to a listener that unlistened", async () => {
    // Two listeners: `kept` proves the second event was delivered, `dropped` that it did not reach them.
    const ids = await current.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const seen = (window.__tcpSeen = { kept: [], dropped: [] });
      const kept = await q.invoke("plugin:event|listen", {
        event: "tcp-event",
        // Key order as the page sees it; the driver's own serialisation does not keep it.
        handler: q.transformCallback((e) => seen.kept.push({ ...e, keys: Object.keys(e.payload) })),
      });
      const dropped = await q.invoke("plugin:event|listen", {
        event: "tcp-event",
        handler: q.transformCallback((e) => seen.dropped.push({ ...e, keys: Object.keys(e.payload) })),
      });
      return { kept, dropped };
    });
    const seen = () => current.browser.execute(() => window.__tcpSeen);

    const before = Date.now();
    assert.deepEqual(await invoke(current.browser, "disconnect"), { ok: null });
    const first = await waitFor(async () => {
      const s = await seen();
      return s.kept.length === 1 && s.dropped.length === 1 ? s : null;
    }, "the first tcp-event");
    for (const [name, e] of [["kept", first.kept[0]], ["dropped", first.dropped[0]]]) {
      assert.deepEqual(
        e,
        {
          event: "tcp-event",
          id: ids[name],
          payload: { timestamp: e.payload.timestamp, event_type: "disconnect", detail: "Client disconnected" },
          keys: ["timestamp", "event_type", "detail"],
        },
        name,
      );
      assert.ok(Number.isInteger(e.payload.timestamp) && e.payload.timestamp >= before - 1000 && e.payload.timestamp <= Date.now() + 1000, String(e.payload.timestamp));
    }

    assert.deepEqual(await invoke(current.browser, "plugin:event|unlisten", { event: "tcp-event", eventId: ids.dropped }), { ok: null });
    assert.deepEqual(await invoke(current.browser, "disconnect"), { ok: null });
    const second = await waitFor(async () => {
      const s = await seen();
      return s.kept.length === 2 ? s : null;
    }, "the second tcp-event");
    assert.equal(second.kept[1].payload.detail, "Client disconnected");
    assert.equal(second.dropped.length, 1, "the listener that unlistened got nothing more");
  });

  it("passes an integer beyond 64 bits in an emitted payload on as the number it is", async () => {
    const got = await current.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const seen = [];
      await q.invoke("plugin:event|listen", { event: "big-number", handler: q.transformCallback((e) => seen.push(e.payload)) });
      await q.invoke("plugin:event|emit", { event: "big-number", payload: { n: 2 ** 64, m: -(2 ** 70), k: 5 } });
      for (let i = 0; i < 100 && seen.length === 0; ++i) await new Promise((ok) => setTimeout(ok, 50));
      return seen;
    });
    assert.deepEqual(got, [{ n: 2 ** 64, m: -(2 ** 70), k: 5 }]);
  });
});
