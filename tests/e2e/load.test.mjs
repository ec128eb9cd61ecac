// Events under load: libmodbus masters hammer the slave (each request one "slave-log" record) while the
// page counts the events and times command round trips through the bridge; then pipelining masters flood it
// while the page listens, and the program's memory must stay bounded. Prints the figures. Of a stream faster
// than the page's log shows, the page is given the newest records of each hand-over and one line,
// "{n} records not shown", that counts the others.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { it } from "node:test";
import { flood, freePort, HAMMER, invoke, sessionForThisFile, vmRssKb, waitFor, webProcessPids } from "./lib/harness.mjs";

const CONNECTIONS = 4;
const LOAD_SECONDS = 5;
const ADDRESS_SPAN = 60000; // the hammer's address wrap: each connection reads 0, 1, 2 … mod this
const ROUND_TRIPS = 20;

const current = sessionForThisFile();

function runHammer(port) {
  const child = spawn(HAMMER, [String(port), String(CONNECTIONS), String(LOAD_SECONDS)], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const done = new Promise((ok, fail) => {
    child.once("error", fail);
    child.once("close", (code) => (code === 0 ? ok(JSON.parse(out)) : fail(new Error(`load client exited ${code}: ${out}`))));
  });
  return { child, done };
}

/** Round-trip times of `n` reads through the bridge, `gapMs` apart, with the event count at each. */
function roundTrips(n, gapMs) {
  return current.browser.execute(
    async (n, gapMs) => {
      const q = window.__QUORVANE_INTERNALS__;
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        await q.invoke("slave_read_registers", { start: 0, count: 1 });
        out.push({ ms: performance.now() - t0, events: window.__load ? window.__load.count : 0 });
        await new Promise((r) => setTimeout(r, gapMs));
      }
      return out;
    },
    n,
    gapMs,
  );
}

const quantile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const figures = (ms) => {
  const s = [...ms].sort((a, b) => a - b);
  return { median: quantile(s, 0.5), p90: quantile(s, 0.9), max: s[s.length - 1] };
};
const fmt = (f) => `median ${f.median.toFixed(1)} ms, p90 ${f.p90.toFixed(1)} ms, max ${f.max.toFixed(1)} ms`;
const rss = () => {
  const web = webProcessPids(current.session.programPid);
  return { program: vmRssKb(current.session.programPid), web: web.reduce((sum, p) => sum + vmRssKb(p), 0) };
};

it("a slave under load: every slave-log event in order, prompt answers, flat memory", async () => {
  const port = await freePort();
  // Every address the hammer reads (up to the span plus its largest quantity) lies inside the bank.
  assert.deepEqual(await invoke(current.browser, "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 65535 } }), { ok: null });

  // The page's listener keeps counts only: per connection (told apart by the quantity it reads) the
  // next address must follow the last, unless a count of records not shown stands between them, and
  // "Server stopped" must be the last event of all.
  await current.browser.execute(async (span) => {
    const q = window.__QUORVANE_INTERNALS__;
    const s = (window.__load = { count: 0, notShown: 0, countLines: 0, reads: {}, next: {}, faults: [], stopped: 0, afterStop: 0, batches: 0, maxBatch: 0, first: 0, last: 0 });
    let batch = 0;
    const handler = q.transformCallback((e) => {
      // Everything one delivery script carries runs in one task; the microtask marks its end.
      if (batch++ === 0)
        queueMicrotask(() => {
          s.batches++;
          s.maxBatch = Math.max(s.maxBatch, batch);
          batch = 0;
        });
      const p = e.payload;
      if (s.stopped) s.afterStop++;
      if (p.message === "Server stopped") {
        s.stopped++;
        return;
      }
      const cut = /^(\d+) records not shown$/.exec(p.message);
      if (cut) {
        s.notShown += Number(cut[1]);
        s.countLines++;
        s.next = {};
        return;
      }
      s.count++;
      s.last = performance.now();
      if (s.count === 1) s.first = s.last;
      const expect = s.next[p.quantity] ?? p.address;
      if (p.function_code !== 3 || p.address !== expect) {
        if (s.faults.length < 5) s.faults.push({ expect, got: p });
      }
      s.reads[p.quantity] = (s.reads[p.quantity] ?? 0) + 1;
      s.next[p.quantity] = (p.address + 1) % span;
    });
    await q.invoke("plugin:event|listen", { event: "slave-log", handler });
  }, ADDRESS_SPAN);

  const idle = figures((await roundTrips(10, 20)).map((r) => r.ms));
  const rssBefore = rss();

  const hammer = runHammer(port);
  const loadStart = Date.now();
  await waitFor(() => current.browser.execute(() => window.__load.count > 0), "the first slave-log event", 5_000);
  const loaded = await roundTrips(ROUND_TRIPS, 50);
  const stillRunning = hammer.child.exitCode === null;
  const result = await hammer.done;
  const loadMs = Date.now() - loadStart;

  // The load has ended; "Server stopped" follows the last request's event.
  assert.deepEqual(await invoke(current.browser, "slave_stop"), { ok: null });
  const state = await waitFor(async () => {
    const s = await current.browser.execute(() => window.__load);
    return s.stopped ? s : null;
  }, "the Server stopped event", 30_000);
  const rssAfter = rss();
  await new Promise((r) => setTimeout(r, 3000));
  const rssLater = rss();
  const final = await current.browser.execute(() => window.__load);

  const load = figures(loaded.map((r) => r.ms));
  const deliverySeconds = (state.last - state.first) / 1000;
  console.log(
    [
      `load: ${result.requests} reads over ${CONNECTIONS} connections in ${result.seconds.toFixed(2)} s (${(result.requests / result.seconds).toFixed(0)}/s), per connection ${result.per_connection.join(", ")}`,
      `events: ${state.count} delivered over ${deliverySeconds.toFixed(2)} s (${(state.count / deliverySeconds).toFixed(0)}/s) in ${state.batches} batches (largest ${state.maxBatch}); ${state.notShown} counted in ${state.countLines} lines as not shown`,
      `round trip idle: ${fmt(idle)}`,
      `round trip under load (${ROUND_TRIPS}): ${fmt(load)}${stillRunning ? "" : " (the load ended before the last)"}`,
      `VmRSS kB (program + web process): before load ${rssBefore.program} + ${rssBefore.web}, after ${rssAfter.program} + ${rssAfter.web}, 3 s later ${rssLater.program} + ${rssLater.web}`,
    ].join("\n"),
  );

  assert.equal(result.errors, 0);
  assert.equal(result.address_span, ADDRESS_SPAN);
  assert.ok(stillRunning, "the round trips were all measured while the load ran");
  assert.ok(result.requests >= 1000, `only ${result.requests} requests were made`);
  // The page counted events during the measurements: they were under a live event stream.
  assert.ok(loaded[loaded.length - 1].events > loaded[0].events, JSON.stringify(loaded));

  assert.deepEqual(state.faults, []);
  assert.equal(state.count + state.notShown, result.requests, "every request shown or counted");
  if (state.notShown === 0) {
    assert.deepEqual(
      Object.keys(state.reads).map(Number).sort((a, b) => a - b).map((q) => state.reads[q]),
      result.per_connection,
      "each connection's events",
    );
  }
  assert.equal(final.stopped, 1);
  assert.equal(final.afterStop, 0, "nothing after Server stopped");
  assert.ok(state.batches < state.count, "events arrive in batches");

  assert.ok(load.median < 100, `round trip under load: ${fmt(load)}`);

  // Once the load has ended nothing keeps growing: allow the allocator and the engine's collector slack.
  const margin = (kb) => Math.max(16 * 1024, kb * 0.1);
  assert.ok(rssLater.program <= rssAfter.program + margin(rssAfter.program), `program ${rssAfter.program} → ${rssLater.program} kB`);
  assert.ok(rssLater.web <= rssAfter.web + margin(rssAfter.web), `web process ${rssAfter.web} → ${rssLater.web} kB`);
  assert.ok(loadMs < 30_000);
});

it("a flood of pipelining masters: every request answered, memory bounded while the page listens", async () => {
  const FLOOD_SECONDS = 10;
  const port = await freePort();
  assert.deepEqual(await invoke(current.browser, "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 100 } }), { ok: null });
  await current.browser.execute(async () => {
    const q = window.__QUORVANE_INTERNALS__;
    const s = (window.__flood = { count: 0, notShown: 0, wrong: 0, stopped: 0 });
    const handler = q.transformCallback((e) => {
      const cut = /^(\d+) records not shown$/.exec(e.payload.message);
      if (e.payload.message === "Server stopped") s.stopped++;
      else if (e.payload.message === "Read holding regs 0..10 (10 words)") s.count++;
      else if (cut) s.notShown += Number(cut[1]);
      else s.wrong++;
    });
    await q.invoke("plugin:event|listen", { event: "slave-log", handler });
  });
  const before = rss();
  const { answered } = await flood(port, 8, FLOOD_SECONDS);
  const after = rss();
  assert.deepEqual(await invoke(current.browser, "slave_stop"), { ok: null });
  const state = await waitFor(async () => {
    const s = await current.browser.execute(() => window.__flood);
    return s.stopped ? s : null;
  }, "the Server stopped event", 30_000);
  console.log(
    `flood: ${answered} requests answered in ${FLOOD_SECONDS} s (${(answered / FLOOD_SECONDS).toFixed(0)}/s), ${state.count} events shown, ${state.notShown} counted as not shown; ` +
      `program VmRSS ${before.program} → ${after.program} kB`,
  );
  assert.ok(answered >= 1000, `only ${answered} requests answered`);
  assert.equal(state.wrong, 0);
  assert.ok(state.count > 0 && state.count + state.notShown <= answered, `${state.count} + ${state.notShown} events for ${answered} requests`);
  assert.ok(state.notShown > 0, "a flood is more than the page shows");
  // The slave's log waits in a bounded backlog whatever the page keeps up with.
  assert.ok(after.program - before.program < 50 * 1024, `program ${before.program} → ${after.program} kB`);
});
