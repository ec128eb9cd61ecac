// Prints start-up and memory figures of the real program under Xvfb (not a test):
//   xvfb-run -a node measure.mjs            (QUORVANE_EXE: an automation build)
// First paint: the page's first-contentful-paint time on the epoch clock, minus the program's start
// time from /proc (clock ticks since boot plus the boot time). Memory: VmRSS of the program and of its
// web process after a few idle seconds.
import { readFileSync } from "node:fs";
import { freshDataDirs, startSession, vmRssKb, waitFor, webProcessPids } from "./lib/harness.mjs";

const ticks = 100; // USER_HZ on Linux
const bootMs = Number(/btime (\d+)/.exec(readFileSync("/proc/stat", "utf8"))[1]) * 1000;
const startMs = (pid) => bootMs + (Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[19]) * 1000) / ticks;

const runs = Number(process.env.RUNS ?? 5);
const paints = [];
for (let i = 0; i < runs; i++) {
  const dirs = freshDataDirs();
  const s = await startSession(dirs);
  try {
    const fcp = await waitFor(
      () => s.browser.execute(() => {
        const e = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByType("paint")[0];
        return e ? performance.timeOrigin + e.startTime : null;
      }),
      "a paint entry",
    );
    paints.push(fcp - startMs(s.programPid));
    if (i === runs - 1) {
      await new Promise((r) => setTimeout(r, 5000));
      const web = webProcessPids(s.programPid);
      console.log(`idle VmRSS: program ${vmRssKb(s.programPid)} kB, web process ${web.map(vmRssKb).join(", ")} kB`);
    }
  } finally {
    await s.close();
    dirs.remove();
  }
}
paints.sort((a, b) => a - b);
console.log(`exec to first contentful paint over ${runs} runs: median ${paints[runs >> 1].toFixed(0)} ms, min ${paints[0].toFixed(0)} ms, max ${paints[runs - 1].toFixed(0)} ms`);
