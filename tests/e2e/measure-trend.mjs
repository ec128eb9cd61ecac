// Prints figures of the trend under load in the real program (not a test):
//   QUORVANE_EXE=… QUORVANE_SESSION_LIMIT_MS=900000 xvfb-run -a node measure-trend.mjs [minutes]
// Eight tags of the program's own slave, animated by its simulator, are trended and polled every
// 100 ms through the master workspace with the traffic view open. Meanwhile the page times a command
// round trip every 100 ms, and the program's and web process's VmRSS are sampled every 10 s. Then
// the web process's CPU time per second is read with the Trend tab shown and with the Comm Log tab
// shown; the difference is what drawing the chart costs.
import { readFileSync } from "node:fs";
import { freePort, freshDataDirs, invoke, startSession, vmRssKb, waitFor, webProcessPids } from "./lib/harness.mjs";
import { blockTab, connectTo, disconnect } from "./lib/master.mjs";

const MINUTES = Number(process.argv[2] ?? 5);
const TRENDED = [
  ["Voltage", ["Voltage_2999", "Voltage_3001", "Voltage_3003"]],
  ["Current", ["Current_3005", "Current_3007", "Current_3009"]],
  ["Power", ["Power_3011", "Power_3013"]],
];
const TICKS = 100; // USER_HZ
const cpuMs = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(f[11]) + Number(f[12])) * 1000) / TICKS; // utime + stime
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

const dirs = freshDataDirs();
const s = await startSession(dirs);
const b = s.browser;
try {
  const port = await freePort();
  await invoke(b, "slave_start", { config: { port, unit_id: 1, register_count: 4000, bind_addr: "127.0.0.1" } });
  // Sixteen drifting registers under the eight float32 tags: every poll reads new values.
  const registers = Array.from({ length: 16 }, (_, i) => ({
    name: `R${i}`, unit: "", description: "", initial: 16800 + i, min: 16000, max: 17400, drift: 40, isCounter: false, counterRate: 0,
  }));
  const profile = { id: "bench", manufacturer: "Bench", model: "Drift", description: "", baseAddress: 2999, registers };
  const sim = await invoke(b, "sim_start", { profile, intervalMs: 100 });
  if (!("ok" in sim)) throw new Error(`sim_start: ${JSON.stringify(sim)}`);

  await connectTo(b, { port, pollInterval: 100 });
  await waitFor(async () => (await b.$("footer").getText()).startsWith("Connected"), "the connection");
  for (const [block, names] of TRENDED) {
    await (await blockTab(b, block)).click();
    for (const name of names) {
      const add = await b.$(`button[aria-label="Add ${name} to chart"]`);
      await add.waitForDisplayed({ timeout: 10_000 });
      await add.click();
    }
  }
  await waitFor(async () => (await b.$('//button[@role="tab"][starts-with(normalize-space(), "Trend")]').getText()).toUpperCase() === "TREND (8)", "eight trended tags");
  await (await b.$('button[role="tab"]=Traffic')).click();

  // Round trips from the page, every 100 ms, for the whole run.
  await b.execute(() => {
    const q = window.__QUORVANE_INTERNALS__;
    const rt = (window.__e2eRoundTrips = []);
    const loop = async () => {
      while (!window.__e2eStop) {
        const t0 = performance.now();
        await q.invoke("slave_read_registers", { start: 0, count: 1 });
        rt.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 100));
      }
    };
    void loop();
  });

  const rss = [];
  const web = () => webProcessPids(s.programPid)[0];
  const start = Date.now();
  while (Date.now() - start < MINUTES * 60_000) {
    rss.push({ t: Math.round((Date.now() - start) / 1000), program: vmRssKb(s.programPid), web: vmRssKb(web()) });
    await sleep(10_000);
  }
  const trips = await b.execute(() => {
    window.__e2eStop = true;
    return window.__e2eRoundTrips;
  });
  const sorted = [...trips].sort((x, y) => x - y);
  const polls = (await b.$("footer").getText()).match(/([\d,]+) polls/)?.[1];
  console.log(`${MINUTES} min, 8 trended tags polled every 100 ms, traffic view open: ${polls} polls`);
  console.log(
    `command round trip over ${trips.length} calls: median ${quantile(sorted, 0.5).toFixed(1)} ms, p99 ${quantile(sorted, 0.99).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`,
  );
  const first = rss[1] ?? rss[0];
  const last = rss[rss.length - 1];
  console.log(`VmRSS program: ${first.program} kB at ${first.t} s, ${last.program} kB at ${last.t} s, max ${Math.max(...rss.map((r) => r.program))} kB`);
  console.log(`VmRSS web process: ${first.web} kB at ${first.t} s, ${last.web} kB at ${last.t} s, max ${Math.max(...rss.map((r) => r.web))} kB`);
  console.log(`VmRSS samples (s: program/web kB): ${rss.map((r) => `${r.t}: ${r.program}/${r.web}`).join(", ")}`);

  // Chart cost: web process CPU per second with the chart on show, against the log on show.
  const cpuPerSecond = async (tab, seconds) => {
    await (await b.$(`//button[@role="tab"][starts-with(normalize-space(), "${tab}")]`)).click();
    await sleep(3000);
    const c0 = cpuMs(web());
    const t0 = Date.now();
    await sleep(seconds * 1000);
    return (cpuMs(web()) - c0) / ((Date.now() - t0) / 1000);
  };
  const withLog = await cpuPerSecond("Comm Log", 30);
  const withTrend = await cpuPerSecond("Trend", 30);
  const withTraffic = await cpuPerSecond("Traffic", 30);
  console.log(
    `web process CPU: ${withTrend.toFixed(0)} ms/s with the trend chart, ${withLog.toFixed(0)} ms/s with the comm log, ${withTraffic.toFixed(0)} ms/s with the traffic view; chart redraw cost ≈ ${(withTrend - withLog).toFixed(0)} ms per second`,
  );
  await invoke(b, "sim_stop");
  await disconnect(b);
} finally {
  await s.close();
  dirs.remove();
}
