// The master slot across a reconnect, through the real window: a read of the old device still out when
// the user disconnects and connects to another must never bring the old device back.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, it } from "node:test";
import { invoke, sessionForThisFile } from "./lib/harness.mjs";

const current = sessionForThisFile();

/**
 * A Modbus TCP device on 127.0.0.1 answering function 3: register i reads `base + i`, each reply `delayMs`
 * after its request. Counts its connections as they open and close.
 */
async function device(base, delayMs) {
  const state = { open: 0, closed: 0, requests: 0 };
  const server = createServer((socket) => {
    state.open++;
    socket.on("close", () => {
      state.open--;
      state.closed++;
    });
    socket.on("error", () => {});
    let pending = Buffer.alloc(0);
    socket.on("data", (data) => {
      pending = Buffer.concat([pending, data]);
      // MBAP: transaction id, protocol id, length (unit id + PDU), unit id; then function, address, quantity.
      while (pending.length >= 6 && pending.length >= 6 + pending.readUInt16BE(4)) {
        const adu = pending.subarray(0, 6 + pending.readUInt16BE(4));
        pending = pending.subarray(adu.length);
        state.requests++;
        const quantity = adu.readUInt16BE(10);
        const reply = Buffer.alloc(9 + 2 * quantity);
        adu.copy(reply, 0, 0, 4);
        reply.writeUInt16BE(3 + 2 * quantity, 4);
        reply[6] = adu[6];
        reply[7] = 3;
        reply[8] = 2 * quantity;
        for (let i = 0; i < quantity; i++) reply.writeUInt16BE(base + i, 9 + 2 * i);
        setTimeout(() => socket.destroyed || socket.write(reply), delayMs);
      }
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { state, port: server.address().port, close: () => server.close() };
}

const devices = [];
after(() => devices.forEach((d) => d.close()));

it("polls the new device after a reconnect while a read of the old one was out", async () => {
  // A replies after 1 s; B too, so that B's first read is still out when A's ends and the slot is empty then.
  const a = await device(111, 1000);
  const b = await device(222, 1000);
  devices.push(a, b);
  const config = (port) => ({ config: { host: "127.0.0.1", port, unit_id: 1, timeout_ms: 3000 } });
  const tags = { tags: [{ name: "t", address: 0 }] };

  assert.deepEqual(await invoke(current.browser, "connect", config(a.port)), { ok: null });
  // The page's poll timer does not wait for an outstanding read: the user's clicks and the polls interleave.
  const replies = await current.browser.execute(
    async (connectB, tags) => {
      const q = window.__QUORVANE_INTERNALS__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
      const started = performance.now();
      const readA = settle(q.invoke("read_tags", tags));
      await sleep(100);
      const disconnect = await settle(q.invoke("disconnect"));
      const connect = await settle(q.invoke("connect", connectB));
      await sleep(Math.max(0, 400 - (performance.now() - started)));
      const readB = settle(q.invoke("read_tags", tags));
      return { disconnect, connect, readA: await readA, readB: await readB };
    },
    config(b.port),
    tags,
  );
  assert.deepEqual(replies.disconnect, { ok: null });
  assert.deepEqual(replies.connect, { ok: null });
  assert.deepEqual(replies.readA, { err: "Disconnected" }, "A's late values are not shown as B's");
  assert.deepEqual(replies.readB, { ok: [{ Float64: 222 }] });

  for (let poll = 0; poll < 2; poll++)
    assert.deepEqual(await invoke(current.browser, "read_tags", tags), { ok: [{ Float64: 222 }] }, `poll ${poll}`);
  assert.deepEqual(a.state, { open: 0, closed: 1, requests: 1 }, "A's connection was closed after its one read");
  assert.equal(b.state.open, 1, "B's connection stays open");
  assert.equal(b.state.closed, 0);
  assert.deepEqual(await invoke(current.browser, "disconnect"), { ok: null });
});
