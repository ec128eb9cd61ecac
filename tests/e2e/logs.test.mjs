// The communication log, the traffic view and the trend chart in the real window, against the
// program's own slave on 127.0.0.1: what a poll puts on the wire shows as traffic, the lists keep
// their 500 newest records, and exports and copies carry the exact text.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { freePort, invoke, sessionForThisFile, waitFor } from "./lib/harness.mjs";

const current = sessionForThisFile();
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const b = () => current.browser;

const tab = (name) => b().$(`button[role="tab"]=${name}`);
const button = (name) => b().$(`button=${name}`);
const byLabel = (name) => b().$(`[aria-label="${name}"]`);

/** The cells' texts of each body row of a table, as shown. */
const tableRows = (label) =>
  b().execute(
    (l) => [...document.querySelectorAll(`table[aria-label="${l}"] > tbody > tr:not(.traffic__details-row)`)].map((r) => [...r.cells].map((c) => c.textContent)),
    label,
  );

/** The program's slave on a free port with a few known registers. */
async function startSlave(values = {}) {
  const port = await freePort();
  assert.deepEqual(await invoke(b(), "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 600 } }), { ok: null });
  for (const [address, value] of Object.entries(values)) await invoke(b(), "slave_write_register", { address: Number(address), value });
  return port;
}

const tag = (name, address, type, area = "holding") => ({ name, address, quantity: 1, area, register_area: area, type, scale: 1 });

/** Setup only: the master's commands, as the master workspace sends them. */
async function connectMaster(port) {
  const config = { host: "127.0.0.1", port, unit_id: 1, timeout_ms: 5000, poll_interval_ms: 1000, endianness: "big" };
  assert.deepEqual(await invoke(b(), "connect", { config }), { ok: null });
}

describe("the traffic view", () => {
  it("shows none of the records made before it was opened, then the requests and replies of each read", async () => {
    const port = await startSlave({ 10: 0x0001, 11: 0x00ff });
    await connectMaster(port);
    await invoke(b(), "read_tags", { tags: [tag("Early_000", 0, "uint16")] });
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    // Give any late record of the earlier read time to arrive: none may show.
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await tableRows("Modbus traffic"), []);
    await (await button("TCP")).click();
    await waitFor(() => b().$("div=TCP events will appear here when connected.").isDisplayed(), "the empty TCP text");
    await (await button("Modbus")).click();

    assert.ok("ok" in (await invoke(b(), "read_tags", { tags: [tag("A_010", 10, "float32")] })));
    // The slave answers coil reads with an exception: a request without a reply, a value without a number.
    assert.deepEqual(await invoke(b(), "read_tags", { tags: [tag("C_005", 5, "uint16", "coil")] }), { ok: [{ Float64: null }] });
    const rows = await waitFor(async () => {
      const r = await tableRows("Modbus traffic");
      return r.length === 3 ? r : null;
    }, "three traffic records");
    const shown = rows.map(([, , dir, fc, addr, len, data]) => [dir, fc, addr, len, data]);
    assert.deepEqual(shown, [
      ["→", "Read Holding", "10-11", "2", "count=2"],
      ["←", "Read Holding", "10-11", "2", '["0x0001", "0x00FF"]'],
      ["→", "Read Coils", "5", "1", "count=1"],
    ]);
    assert.equal(rows[0][1], "", "the first shown record has no gap");
    assert.match(rows[1][1], /^(<1ms|\d+ms)$/);
    assert.equal(await (await b().$("span=(3)")).isDisplayed(), true);

    // A click on the reply shows the frame's words as chips.
    await (await b().$$('table[aria-label="Modbus traffic"] > tbody > tr'))[1].$("td").click();
    const details = await b().$(".frame-details");
    await details.waitForDisplayed();
    const text = await details.getText();
    assert.match(text, /Function:\s*Read Holding \(FC03\)/);
    assert.match(text, /Address:\s*10-11 \(0x000A\)/);
    assert.match(text, /Registers:\s*2 words/);
    assert.deepEqual(await b().execute(() => [...document.querySelectorAll(".frame-details__chip")].map((c) => c.textContent)), ["0x0001", "0x00FF"]);
    await (await byLabel("Collapse all expanded rows")).click();
    await waitFor(async () => !(await b().$(".frame-details").isExisting()), "the details to close");

    await (await button("TCP")).click();
    assert.deepEqual((await tableRows("TCP events")).length, 0, "the connect came before the view");
    await invoke(b(), "disconnect");
    const tcp = await waitFor(async () => {
      const r = await tableRows("TCP events");
      return r.length === 1 ? r : null;
    }, "the disconnect event");
    assert.deepEqual(tcp[0].slice(1), ["disconnect", "Client disconnected"]);
    await (await button("Modbus")).click();
    await (await byLabel("Clear all traffic")).click();
    await invoke(b(), "slave_stop");
  });

  it("keeps the newest 500 records: the 501st drops the oldest, and the TCP list is unaffected", async () => {
    const port = await startSlave();
    await (await tab("Comm Log")).click();
    await (await tab("Traffic")).click();
    await waitFor(() => byLabel("Modbus traffic").isExisting(), "the traffic table");
    await connectMaster(port);
    // 250 reads at addresses 0 to 249: 500 records, a request and a reply each (one driver call for all).
    const failed = await b().execute(async (tags) => {
      let failures = 0;
      for (const t of tags) await window.__QUORVANE_INTERNALS__.invoke("read_tags", { tags: [t] }).catch(() => failures++);
      return failures;
    }, Array.from({ length: 250 }, (_, a) => tag(`R_${a}`, a, "uint16")));
    assert.equal(failed, 0);
    const full = await waitFor(async () => {
      const r = await tableRows("Modbus traffic");
      return r.length === 500 && r[499][4] === "249" ? r : null;
    }, "500 records");
    assert.deepEqual([full[0][2], full[0][4]], ["→", "0"]);
    // The 501st: a request the slave refuses, so it alone is added.
    await invoke(b(), "read_tags", { tags: [tag("C_007", 7, "uint16", "coil")] });
    const after = await waitFor(async () => {
      const r = await tableRows("Modbus traffic");
      return r[499]?.[3] === "Read Coils" ? r : null;
    }, "the 501st record");
    assert.equal(after.length, 500);
    assert.deepEqual([after[0][2], after[0][4]], ["←", "0"], "the oldest request went, its reply is first now");
    assert.equal(await (await b().$("span=(500)")).isDisplayed(), true);
    await (await button("TCP")).click();
    assert.deepEqual((await tableRows("TCP events")).map((r) => r[1]), ["connecting", "connect"]);
    await invoke(b(), "disconnect");
    await invoke(b(), "slave_stop");
  });
});
