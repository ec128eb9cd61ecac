// Prints start-up and memory figures of the real program under Xvfb (not a test):
//   xvfb-run -a node measure.mjs            (QUORVANE_EXE: an automation build)
// First paint: the page's first-contentful-paint time on the epoch clock, minus the moment the program was
// exec'd, which a wrapper records on the epoch clock just before its `exec` (bash's EPOCHREALTIME, no fork).
// Memory: VmRSS of the program and of its web process after a few idle seconds.
// QUORVANE_MEASURE_ENV="NAME=value …" adds variables to the program's environment (to compare settings).
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freshDataDirs, startSession, vmRssKb, waitFor, webProcessPids, wrapProgram } from "./lib/harness.mjs";

const stampDir = mkdtempSync(join(tmpdir(), "quorvane-measure-"));
const stamps = join(stampDir, "exec-times");
const extraEnv = (process.env.QUORVANE_MEASURE_ENV ?? "").split(/\s+/).filter(Boolean);
const exe = wrapProgram(stampDir, { env: extraEnv, stamps });

const lastExecMs = () => {
  const lines = readFileSync(stamps, "utf8").trim().split("\n");
  return Number(lines[lines.length - 1]) * 1000;
};
const runs = Number(process.env.RUNS ?? 5);
const paints = [];
const splits = [];
try {
  for (let i = 0; i < runs; i++) {
    const dirs = freshDataDirs();
    const s = await startSession(dirs, { exe });
    try {
      const page = await waitFor(
        () => s.browser.execute(() => {
          const e = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByType("paint")[0];
          const nav = performance.getEntriesByType("navigation")[0];
          return e ? { origin: performance.timeOrigin, fcp: e.startTime, dcl: nav?.domContentLoadedEventEnd ?? 0 } : null;
        }),
        "a paint entry",
      );
      const exec = lastExecMs();
      paints.push(page.origin + page.fcp - exec);
      // Where the time goes: until the page's navigation starts (program and web process start-up), then
      // the page itself until its scripts have run and until its first paint.
      splits.push([page.origin - exec, page.dcl, page.fcp]);
      if (i === runs - 1) {
        await new Promise((r) => setTimeout(r, 5000));
        const web = webProcessPids(s.programPid);
        console.log(`idle VmRSS: program ${vmRssKb(s.programPid)} kB, web process ${web.map(vmRssKb).join(", ")} kB`);
      }
    } finally {
      await s.close();  // which waits for the web processes to end
      dirs.remove();
    }
  }
} finally {
  rmSync(stampDir, { recursive: true, force: true });
}
paints.sort((a, b) => a - b);
console.log(
  `exec to first contentful paint over ${runs} runs${extraEnv.length ? ` (${extraEnv.join(" ")})` : ""}: median ${paints[runs >> 1].toFixed(0)} ms, min ${paints[0].toFixed(0)} ms, max ${paints[runs - 1].toFixed(0)} ms`,
);
const mid = (i) => splits.map((x) => x[i]).sort((a, b) => a - b)[runs >> 1];
console.log(
  `medians: exec to the page's navigation start ${mid(0).toFixed(0)} ms; then to DOMContentLoaded ${mid(1).toFixed(0)} ms, to first contentful paint ${mid(2).toFixed(0)} ms`,
);
