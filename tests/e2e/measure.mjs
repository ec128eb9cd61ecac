// Prints start-up and memory figures of the real program under Xvfb (not a test):
//   xvfb-run -a node measure.mjs            (QUORVANE_EXE: an automation build)
// First paint: the page's first-contentful-paint time on the epoch clock, minus the moment the program was
// exec'd, which a wrapper records on the epoch clock just before its `exec` (bash's EPOCHREALTIME, no fork).
// The same is measured, in the same run and in turns with the program, for the minimal GTK + WebKitGTK
// program that shows a tiny page from a custom scheme (tools/minimal_webview.c, built beside the test
// tools): the program's figure is printed as a ratio of that one.
// Memory: VmRSS of the program and of its web process after a few idle seconds.
// RUNS (default 7) sessions of each; QUORVANE_MEASURE_PREFIX runs both under a prefix ("taskset -c 0-3");
// QUORVANE_MEASURE_ENV="NAME=value …" adds variables to the program's environment (to compare settings).
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { HAMMER, freshDataDirs, startSession, vmRssKb, waitFor, webProcessPids, wrapProgram } from "./lib/harness.mjs";

const GOAL = 1.1;
const MINIMAL = process.env.QUORVANE_MINIMAL_WEBVIEW ?? join(dirname(HAMMER), "minimal_webview");
const runs = Number(process.env.RUNS ?? 7);
const prefix = process.env.QUORVANE_MEASURE_PREFIX ?? "";
const extraEnv = (process.env.QUORVANE_MEASURE_ENV ?? "").split(/\s+/).filter(Boolean);

const stampDir = mkdtempSync(join(tmpdir(), "quorvane-measure-"));

/** One measured program: its wrapper, the file of its exec stamps, and the figures of its runs. */
function measured(name, program, session, env = []) {
  const dir = join(stampDir, name);
  mkdirSync(dir);
  const stamps = join(dir, "exec-times");
  return { name, exe: wrapProgram(dir, { program, prefix, env, stamps }), stamps, session, paints: [], splits: [] };
}

const programs = [
  measured("minimal", MINIMAL, { browserName: "MinimalWebView", processName: "minimal_webview" }),
  measured("quorvane", undefined, {}, extraEnv),
];

const lastExecMs = (stamps) => {
  const lines = readFileSync(stamps, "utf8").trim().split("\n");
  return Number(lines[lines.length - 1]) * 1000;
};

async function measureOnce(p, { memory = false } = {}) {
  const dirs = freshDataDirs();
  const s = await startSession(dirs, { exe: p.exe, ...p.session });
  try {
    const page = await waitFor(
      () => s.browser.execute(() => {
        const e = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByType("paint")[0];
        const nav = performance.getEntriesByType("navigation")[0];
        return e ? { origin: performance.timeOrigin, fcp: e.startTime, dcl: nav?.domContentLoadedEventEnd ?? 0 } : null;
      }),
      "a paint entry",
    );
    const exec = lastExecMs(p.stamps);
    p.paints.push(page.origin + page.fcp - exec);
    // Where the time goes: until the page's navigation starts (program and web process start-up), then the
    // page itself until its first paint and until its scripts have run.
    p.splits.push([page.origin - exec, page.fcp, page.dcl]);
    if (memory) {
      await new Promise((r) => setTimeout(r, 5000));
      const web = webProcessPids(s.programPid);
      console.log(`idle VmRSS: program ${vmRssKb(s.programPid)} kB, web process ${web.map(vmRssKb).join(", ")} kB`);
    }
  } finally {
    await s.close(); // which waits for the web processes to end
    dirs.remove();
  }
}

try {
  // In turns, the order swapped every round, so a machine that slows down or speeds up weighs on both alike.
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? programs : [...programs].reverse();
    for (const p of order) await measureOnce(p, { memory: p.name === "quorvane" && i === runs - 1 });
  }
} finally {
  rmSync(stampDir, { recursive: true, force: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
for (const p of programs) {
  const sorted = [...p.paints].sort((a, b) => a - b);
  const mid = (i) => median(p.splits.map((x) => x[i]));
  console.log(
    `${p.name}: exec to first contentful paint over ${runs} runs${p.name === "quorvane" && extraEnv.length ? ` (${extraEnv.join(" ")})` : ""}: ` +
      `median ${median(p.paints).toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted[runs - 1].toFixed(0)} ms; ` +
      `medians: exec to navigation start ${mid(0).toFixed(0)} ms, then to first contentful paint ${mid(1).toFixed(0)} ms, to DOMContentLoaded ${mid(2).toFixed(0)} ms`,
  );
}
const [minimal, quorvane] = programs.map((p) => median(p.paints));
const ratio = quorvane / minimal;
console.log(`first paint: quorvane ${quorvane.toFixed(0)} ms / minimal ${minimal.toFixed(0)} ms = ${ratio.toFixed(2)}× (goal ≤ ${GOAL}×: ${ratio <= GOAL ? "met" : "not met"})`);
