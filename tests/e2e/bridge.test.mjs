// Who may call the program, and what a call may carry, through the real window: only the top frame
// showing the program's own page may call; raw bytes reach the router as bytes; a deeply nested message
// is refused rather than crashing the program.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { accepts, freePort, invoke, sessionForThisFile, waitFor } from "./lib/harness.mjs";

const current = sessionForThisFile();

/** The page a foreign frame shows: it posts `calls` to the program's message handler and reports to its parent. */
function framePage(calls) {
  return `<!doctype html><meta charset="utf-8"><title>foreign</title><script>
(async () => {
  const out = { internals: typeof window.__QUORVANE_INTERNALS__, handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane), replies: [] };
  // The shell answers with the text of the reply's error: {"ok": result} or {"err": text}.
  const answer = (p) => p.then(() => ({ dropped: true }), (e) => JSON.parse(e.message));
  for (const m of ${JSON.stringify(calls)}) {
    try {
      out.replies.push(await answer(window.webkit.messageHandlers.quorvane.postMessage(JSON.stringify(m))));
    } catch (e) {
      out.replies.push({ thrown: String(e) });
    }
  }
  parent.postMessage({ fromForeignFrame: out }, "*");
})();
</script>`;
}

describe("the bridge", () => {
  let server;
  let serverPort;
  const slavePort = { value: 0 };
  let calls;
  before(async () => {
    slavePort.value = await freePort();
    calls = [
      { cmd: "slave_start", args: { config: { port: slavePort.value, bind_addr: "127.0.0.1", register_count: 10 } } },
      { cmd: "plugin:app|version", args: {} },
      { cmd: "plugin:event|emit", args: { event: "e2e-foreign", payload: { from: "frame" } } },
      // A guess at the key changes nothing.
      { cmd: "slave_start", key: "0".repeat(64), args: { config: { port: slavePort.value, bind_addr: "127.0.0.1" } } },
    ];
    server = createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(framePage(calls));
    });
    await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
    serverPort = server.address().port;
  });
  after(() => server?.close());

  it("refuses every call of a foreign page in an iframe, and nothing starts", async () => {
    const got = await current.browser.execute(async (url) => {
      const q = window.__QUORVANE_INTERNALS__;
      const seen = (window.__foreignSeen = []);
      await q.invoke("plugin:event|listen", { event: "e2e-foreign", handler: q.transformCallback((e) => seen.push(e)) });
      const report = new Promise((ok) => {
        window.addEventListener("message", (e) => e.data && e.data.fromForeignFrame && ok(e.data.fromForeignFrame));
      });
      const frame = document.createElement("iframe");
      frame.src = url;
      document.body.appendChild(frame);
      const out = await Promise.race([report, new Promise((r) => setTimeout(() => r("no report from the frame"), 10000))]);
      frame.remove();
      return out;
    }, `http://127.0.0.1:${serverPort}/`);

    assert.equal(got.internals, "undefined", "the bridge object exists only in the top frame");
    assert.equal(got.handler, "object", "the frame reaches the message handler: the refusal is the bridge's");
    assert.deepEqual(
      got.replies,
      calls.map((c) => ({ err: `Command ${c.cmd} not allowed by ACL` })),
    );
    assert.equal(await accepts(slavePort.value), false, "no slave was started");
    assert.deepEqual(await invoke(current.browser, "slave_read_registers", { start: 0, count: 1 }), { err: "Slave not running", type: "string" });
    // The page's own emit goes through the same listener, so the frame's would have arrived before it.
    await invoke(current.browser, "plugin:event|emit", { event: "e2e-foreign", payload: { from: "top" } });
    const seen = await waitFor(async () => {
      const s = await current.browser.execute(() => window.__foreignSeen);
      return s.length ? s : null;
    }, "the top frame's own event");
    assert.deepEqual(seen.map((e) => e.payload), [{ from: "top" }]);
  });

  it("refuses a message the top frame posts without its script's secret", async () => {
    // The shell answers with the text of the reply's error, {"ok": result} or {"err": text}.
    const reply = await current.browser.execute(() =>
      window.webkit.messageHandlers.quorvane
        .postMessage(JSON.stringify({ cmd: "plugin:app|version", args: {} }))
        .then(() => ({ dropped: true }), (e) => JSON.parse(e.message)),
    );
    assert.deepEqual(reply, { err: "Command plugin:app|version not allowed by ACL" });
  });

  it("passes raw bytes to the router as bytes", async () => {
    const got = await current.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
      const buffer = new Uint8Array([9, 1, 2, 3, 9]);
      return [
        await settle(q.invoke("slave_start", new Uint8Array([1, 2, 3]))),
        await settle(q.invoke("connect", buffer.buffer)),
        await settle(q.invoke("sim_lock_register", buffer.subarray(1, 4))),
        await settle(q.invoke("scan_network", new DataView(buffer.buffer, 2, 2))),
        // A command without arguments ignores whatever it is given.
        await settle(q.invoke("sim_stop", new Uint8Array([1]))),
      ];
    });
    const bytesError = (cmd, key) =>
      `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} expected a value for key ${key} but the IPC call used a bytes payload`;
    assert.deepEqual(got, [
      { err: bytesError("slave_start", "config") },
      { err: bytesError("connect", "config") },
      { err: bytesError("sim_lock_register", "registerIndex") },
      { err: bytesError("scan_network", "subnet") },
      { ok: null },
    ]);
  });

  it("refuses an event payload nested 100,000 deep and goes on", async () => {
    const deep = await current.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const depth = 100000;
      const text = `{"cmd":"plugin:event|emit","args":{"event":"e2e-deep","payload":${"[".repeat(depth)}${"]".repeat(depth)}}}`;
      const posted = await window.webkit.messageHandlers.quorvane.postMessage(text).then(() => ({ dropped: true }), (e) => JSON.parse(e.message));
      let payload = 1;
      for (let i = 0; i < depth; i++) payload = [payload];
      const invoked = await q.invoke("plugin:event|emit", { event: "e2e-deep", payload }).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      );
      return { posted, invoked };
    });
    assert.deepEqual(deep.posted, { err: "invalid IPC message: JSON nested deeper than 256 levels" });
    // Through the bridge object the engine itself refuses to write such a value; either way nothing is emitted.
    assert.match(deep.invoked.err ?? "", /RangeError|nested deeper than 256 levels/, JSON.stringify(deep.invoked));
    assert.deepEqual(await invoke(current.browser, "plugin:app|version"), { ok: "1.3.4" }, "the program goes on");
  });

  it("gives every load of the page a working bridge", async () => {
    for (let load = 0; load < 3; load++) {
      await current.browser.refresh();
      await waitFor(() => current.browser.execute(() => !!window.__QUORVANE_INTERNALS__), "the bridge object");
      assert.deepEqual(await invoke(current.browser, "plugin:app|version"), { ok: "1.3.4" }, `load ${load}`);
    }
  });
});
