// Figures of the real program's slave (not a test), each beside libmodbus's measured in the same run:
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node slave_bench.mjs
// QUORVANE_EXE: an optimised automation build (the "profile" preset); KX_BENCH_DIR: the bench preset's
// kx-modbus/bench folder. The program is started as users start it (through WebKitWebDriver, pinned to
// SERVER_CPUS, default 0-3, which its web process inherits). "The page listening" means the slave was started in
// the slave workspace as a user starts it, so the page's own log listens to "slave-log"; "nobody listening", through
// the bridge with the page on the master side. The load comes from other processes pinned to LOAD_CPUS (default 4-7).
//   bench: the library's own slave bench, then the program's slave under libmodbus masters (K = 1 and 64), the page
//          listening and not; CPU per request counts the program and its web process together.
//   flood: 64 libmodbus masters (back to back, as the bench's; FLOOD_LOAD=pipelining: 64 pipelining masters, each
//          keeping 100 reads in flight) for FLOOD_SECONDS (default 20) against a libmodbus select() device on the
//          same CPUs, then against the program, the page listening and not: requests answered and CPU per request,
//          a command's round trip through the bridge, how soon a click on a tab shows, the records the page was
//          given, memory.
// PARTS=bench or PARTS=flood runs one half.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
// A session here outlives the browser tests' limit (the floods take minutes).
process.env.QUORVANE_SESSION_LIMIT_MS ??= "900000";
const { DEVICE, HAMMER, freePort, freshDataDirs, invoke, startSession, vmRssKb, webProcessPids, wrapProgram } =
  await import("./lib/harness.mjs");
const { leftPanel, retype, slaveField, startSlave: startSlaveInWorkspace } = await import("./lib/slave.mjs");

const HERE = dirname(fileURLToPath(import.meta.url));
const SERVER_CPUS = process.env.SERVER_CPUS ?? "0-3";
const LOAD_CPUS = process.env.LOAD_CPUS ?? "4-7";
const BENCH_DIR = resolve(process.env.KX_BENCH_DIR ?? "../../build/bench/kx-modbus/bench");
const FLOOD_SECONDS = Number(process.env.FLOOD_SECONDS ?? 20);
const FLOOD_MASTERS = 64;
const FLOOD_LOAD = process.env.FLOOD_LOAD ?? "masters";
const REGISTERS = 65535; // the load clients read up to address 60063
// PARTS: "bench" (the slave benches), "flood" (the page under a flood), or both (default).
const PARTS = (process.env.PARTS ?? "bench,flood").split(",");

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ["ignore", "inherit", "inherit"] });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(" ")} exited ${r.status}`);
}

/** User plus system CPU seconds of a process, all its threads, from /proc. */
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks (100 per second)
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

/** Starts the program's slave: in the slave workspace, whose log then listens, or through the bridge. */
async function startSlave(s, listen) {
  const port = await freePort();
  if (listen) {
    const b = s.browser;
    await (await leftPanel(b)).$("button=Slave").click();
    await retype(b, await slaveField(b, "Registers"), String(REGISTERS));
    await startSlaveInWorkspace(b, port);
  } else {
    const started = await invoke(s.browser, "slave_start", { config: { port, bind_addr: "127.0.0.1", register_count: REGISTERS } });
    if (!("ok" in started)) throw new Error(JSON.stringify(started));
  }
  return port;
}

/** The program's processes: itself and its web processes, as "pid,pid". */
const processList = (s) => [s.programPid, ...webProcessPids(s.programPid)].join(",");

/**
 * `FLOOD_MASTERS` masters on LOAD_CPUS for `seconds`, in a process of their own: libmodbus ones (the browser tests'
 * load client), or pipelining ones. Resolves with {answered}.
 */
function startFlood(port, seconds = FLOOD_SECONDS) {
  let args;
  if (FLOOD_LOAD === "pipelining") {
    const harness = join(HERE, "lib", "harness.mjs");
    const script = `import { flood } from ${JSON.stringify(harness)};
      const r = await flood(${port}, ${FLOOD_MASTERS}, ${seconds});
      process.stdout.write(JSON.stringify(r));
      process.exit(0);`;
    args = [process.execPath, "--input-type=module", "-e", script];
  } else {
    args = [HAMMER, String(port), String(FLOOD_MASTERS), String(seconds)];
  }
  const child = spawn("taskset", ["-c", LOAD_CPUS, ...args], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  return new Promise((ok, fail) => {
    child.once("error", fail);
    child.once("close", (code) => {
      if (code !== 0) return fail(new Error(`the load exited ${code}: ${out}`));
      const r = JSON.parse(out);
      ok({ answered: r.answered ?? r.requests });
    });
  });
}

const quantile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? { n: s.length, median: quantile(s, 0.5), p99: quantile(s, 0.99), max: s[s.length - 1] } : null;
};
const ms = (f) => (f ? `median ${f.median.toFixed(1)} ms, p99 ${f.p99.toFixed(1)} ms, max ${f.max.toFixed(1)} ms (${f.n})` : "none");
const usPer = (seconds, requests) => (requests ? (seconds * 1e6) / requests : NaN);

/** The flood against a libmodbus select() device pinned to the program's CPUs: the reference of the flood figures. */
async function referenceFlood() {
  const device = spawn("taskset", ["-c", SERVER_CPUS, DEVICE, "serve"], { stdio: ["pipe", "pipe", "inherit"] });
  try {
    const port = await new Promise((ok, fail) => {
      let out = "";
      device.stdout.on("data", (d) => {
        out += d;
        const line = out.split("\n")[0];
        if (out.includes("\n")) ok(JSON.parse(line).port);
      });
      device.once("error", fail);
    });
    const cpu0 = cpuSeconds(device.pid);
    const t0 = Date.now();
    const { answered } = await startFlood(port);
    const secs = (Date.now() - t0) / 1000;
    const cpu = cpuSeconds(device.pid) - cpu0;
    return { answered, perSecond: answered / secs, cpuPerRequest: usPer(cpu, answered) };
  } finally {
    device.kill("SIGKILL");
  }
}

/**
 * In the page, read only: a command's round trips through the bridge every 20 ms, and, for each of a user's clicks on
 * a bottom tab, when the click arrives, when the tab shows as chosen and when the frame after it is painted.
 */
function startPageMeasures(b) {
  return b.execute(() => {
    const m = (window.__bench = { trips: [], clicks: [], running: true });
    const q = window.__QUORVANE_INTERNALS__;
    (async () => {
      while (m.running) {
        const t0 = performance.now();
        await q.invoke("slave_read_registers", { start: 0, count: 1 }).catch(() => {});
        m.trips.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 20));
      }
    })();
    document.addEventListener(
      "click",
      (e) => {
        const tab = e.target.closest && e.target.closest('[role="tab"]');
        if (tab) m.clicks.push({ tab, at: performance.now(), shown: null, painted: null });
      },
      true,
    );
    new MutationObserver(() => {
      const last = m.clicks[m.clicks.length - 1];
      if (!last || last.shown !== null || last.tab.getAttribute("aria-selected") !== "true") return;
      last.shown = performance.now() - last.at;
      requestAnimationFrame(() => requestAnimationFrame(() => (last.painted = performance.now() - last.at)));
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-selected"] });
  });
}

async function clickTabsUntil(b, done) {
  let traffic = true;
  while (!done()) {
    const tab = await b.$(`//div[@role="tablist"][@aria-label="Bottom views"]/button[normalize-space(.)="${traffic ? "Traffic" : "Comm Log"}"]`);
    await tab.click();
    traffic = !traffic;
    await new Promise((r) => setTimeout(r, 1000));
  }
}

async function stopPageMeasures(b) {
  const m = await b.execute(() => {
    const x = window.__bench;
    x.running = false;
    return { trips: x.trips, clicks: x.clicks.map((c) => ({ shown: c.shown, painted: c.painted })) };
  });
  return {
    trips: stats(m.trips),
    shown: stats(m.clicks.filter((c) => c.shown !== null).map((c) => c.shown)),
    painted: stats(m.clicks.filter((c) => c.painted !== null).map((c) => c.painted)),
    unanswered: m.clicks.filter((c) => c.shown === null).length,
  };
}

/** A few seconds of the flood with one more listener on "slave-log" that counts what the page is given. */
async function recordsGiven(s, port) {
  await s.browser.execute(async () => {
    const q = window.__QUORVANE_INTERNALS__;
    const c = (window.__given = { records: 0, notShown: 0, lines: 0, first: 0, last: 0 });
    const handler = q.transformCallback((e) => {
      c.last = performance.now();
      if (c.records + c.lines === 0) c.first = c.last;
      const cut = /^(\d+) records not shown$/.exec(e.payload.message);
      if (cut) {
        c.lines++;
        c.notShown += Number(cut[1]);
      } else {
        c.records++;
      }
    });
    window.__givenListener = await q.invoke("plugin:event|listen", { event: "slave-log", handler });
  });
  await startFlood(port, 5);
  const c = await s.browser.execute(() => window.__given);
  const secs = (c.last - c.first) / 1000 || 1;
  return `${(c.records / secs).toFixed(0)} records a second given to a page listener` +
    (c.lines ? `, and ${c.lines} lines counting ${c.notShown} records not shown` : "");
}

const load = spawnSync("sh", ["-c", "cat /proc/loadavg"], { encoding: "utf8" }).stdout.trim();
console.log(`load average before: ${load}`);

if (PARTS.includes("bench")) {
  console.log("== the library's own slave bench (servers and load split over the CPUs given) ==");
  run("taskset", ["-c", `${SERVER_CPUS},${LOAD_CPUS}`, join(BENCH_DIR, "kx_slave_bench")]);
  for (const listen of [true, false]) {
    console.log(`\n== the real program's slave, ${listen ? "the page listening to slave-log" : "nobody listening"} ==`);
    await withProgram(async (s) => {
      const port = await startSlave(s, listen);
      run("taskset", ["-c", LOAD_CPUS, join(BENCH_DIR, "kx_program_slave_bench"), String(port), processList(s), "1", "64"]);
    });
  }
}

if (PARTS.includes("flood")) {
  console.log(`\n== ${FLOOD_MASTERS} ${FLOOD_LOAD === "pipelining" ? "pipelining" : "libmodbus"} masters for ${FLOOD_SECONDS} s ==`);
  const ref = await referenceFlood();
  console.log(
    `libmodbus select() device: ${ref.answered} requests answered (${ref.perSecond.toFixed(0)}/s), ` +
      `${ref.cpuPerRequest.toFixed(2)} µs CPU per request`,
  );
  for (const listen of [true, false]) {
    await withProgram(async (s) => {
      const port = await startSlave(s, listen);
      const pids = processList(s).split(",").map(Number);
      const before = vmRssKb(s.programPid);
      await startPageMeasures(s.browser);
      const cpu0 = pids.map(cpuSeconds);
      const t0 = Date.now();
      let flooding = true;
      const flood = startFlood(port).finally(() => (flooding = false));
      await clickTabsUntil(s.browser, () => !flooding);
      const { answered } = await flood;
      const secs = (Date.now() - t0) / 1000;
      const cpu = pids.map((p, i) => cpuSeconds(p) - cpu0[i]);
      const page = await stopPageMeasures(s.browser);
      const after = vmRssKb(s.programPid);
      const total = cpu.reduce((a, b) => a + b, 0);
      const perReq = usPer(total, answered);
      console.log(
        [
          `\nthe program, ${listen ? "the page listening" : "nobody listening"}: ${answered} requests answered ` +
            `(${(answered / secs).toFixed(0)}/s, ${(answered / secs / ref.perSecond).toFixed(2)}x libmodbus)`,
          `  CPU per request, program + web process: ${usPer(cpu[0], answered).toFixed(2)} + ` +
            `${usPer(total - cpu[0], answered).toFixed(2)} = ${perReq.toFixed(2)} µs, ${(perReq / ref.cpuPerRequest).toFixed(2)}x libmodbus (goal <= 1.0x)`,
          `  a command's round trip (slave_read_registers): ${ms(page.trips)} (goal p99 <= 5 ms)`,
          `  a click on a bottom tab until it shows chosen: ${ms(page.shown)}; painted: ${ms(page.painted)}` +
            `${page.unanswered ? `, ${page.unanswered} not shown` : ""} (goal <= 100 ms)`,
          `  program VmRSS ${before} kB before, ${after} kB after`,
        ].join("\n"),
      );
      if (listen) console.log(`  ${await recordsGiven(s, port)}`);
    });
  }
}
