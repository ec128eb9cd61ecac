// Figures of the real program's slave (not a test), printed beside the library's own slave bench:
//   xvfb-run -a node slave_bench.mjs
// QUORVANE_EXE: an optimised automation build (the "profile" preset); KX_BENCH_DIR: the bench preset's
// kx-modbus/bench folder. The program is started as users start it (through WebKitWebDriver, pinned to
// SERVER_CPUS, default 0-3), its slave started through the page's bridge with a page listener on "slave-log" as the
// slave view has; the load comes from libmodbus masters in another process pinned to LOAD_CPUS (default 4-7).
// Then eight pipelining masters flood the slave for FLOOD_SECONDS (default 60), with the page listening and
// without: the program's memory before and after, and the events per second the page received.
// PARTS=bench or PARTS=flood runs one half.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
// A session here outlives the browser tests' limit (the flood alone takes a minute).
process.env.QUORVANE_SESSION_LIMIT_MS ??= "600000";
const { flood, freePort, freshDataDirs, invoke, startSession, vmRssKb, wrapProgram } = await import("./lib/harness.mjs");

const SERVER_CPUS = process.env.SERVER_CPUS ?? "0-3";
const LOAD_CPUS = process.env.LOAD_CPUS ?? "4-7";
const BENCH_DIR = resolve(process.env.KX_BENCH_DIR ?? "../../build/bench/kx-modbus/bench");
const FLOOD_SECONDS = Number(process.env.FLOOD_SECONDS ?? 60);
// PARTS: "bench" (the slave benches), "flood" (the memory under a flood), or both (default).
const PARTS = (process.env.PARTS ?? "bench,flood").split(",");

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ["ignore", "inherit", "inherit"] });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} exited ${r.status}`);
}

async function withProgram(body) {
  const dir = mkdtempSync(join(tmpdir(), "quorvane-slave-bench-"));
  const dirs = freshDataDirs();
  const s = await startSession(dirs, { exe: wrapProgram(dir, { prefix: `taskset -c ${SERVER_CPUS}` }) });
  try {
    return await body(s);
  } finally {
    await s.close();
    dirs.remove();
    rmSync(dir, { recursive: true, force: true });
  }
}

async function startSlave(s, listen) {
  const port = await freePort();
  const started = await invoke(s.browser, "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: 10000 } });
  if (!("ok" in started)) throw new Error(JSON.stringify(started));
  if (listen) {
    await s.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      window.__events = { count: 0, first: 0, last: 0 };
      const handler = q.transformCallback(() => {
        const e = window.__events;
        e.last = performance.now();
        if (e.count++ === 0) e.first = e.last;
      });
      window.__listener = await q.invoke("plugin:event|listen", { event: "slave-log", handler });
    });
  }
  return port;
}

const load = (() => {
  const r = spawnSync("sh", ["-c", "cat /proc/loadavg"], { encoding: "utf8" });
  return r.stdout.trim();
})();
console.log(`load average before: ${load}`);

if (PARTS.includes("bench")) {
  console.log("== the library's own slave bench (servers and load split over the CPUs given) ==");
  run("taskset", ["-c", `${SERVER_CPUS},${LOAD_CPUS}`, join(BENCH_DIR, "kx_slave_bench")]);
}

for (const listen of PARTS.includes("bench") ? [true, false] : []) {
  console.log(`\n== the real program's slave, ${listen ? "a page listening to slave-log" : "no page listening"} ==`);
  await withProgram(async (s) => {
    const port = await startSlave(s, listen);
    run("taskset", ["-c", LOAD_CPUS, join(BENCH_DIR, "kx_program_slave_bench"), String(port), String(s.programPid), "1", "64"]);
  });
}

for (const listen of PARTS.includes("flood") ? [true, false] : []) {
  await withProgram(async (s) => {
    const port = await startSlave(s, listen);
    const before = vmRssKb(s.programPid);
    const t0 = Date.now();
    const { answered } = await flood(port, 8, FLOOD_SECONDS);
    const secs = (Date.now() - t0) / 1000;
    const after = vmRssKb(s.programPid);
    await new Promise((r) => setTimeout(r, 2000));
    const settled = vmRssKb(s.programPid);
    let events = "";
    if (listen) {
      const e = await s.browser.execute(() => window.__events);
      events = `; the page received ${e.count} events, ${(e.count / ((e.last - e.first) / 1000 || 1)).toFixed(0)}/s`;
    }
    console.log(
      `\nflood of 8 pipelining masters for ${secs.toFixed(0)} s, ${listen ? "page listening" : "nobody listening"}: ` +
        `${answered} requests answered (${(answered / secs).toFixed(0)}/s); program VmRSS ${before} kB before, ` +
        `${after} kB at the end (${((after - before) / 1024).toFixed(1)} MiB more), ${settled} kB 2 s later${events}`,
    );
  });
}
