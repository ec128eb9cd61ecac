// Polling every 100 ms for a minute with the six default blocks, against a libmodbus device, in the
// real window: how soon a click's effect shows, whether reads pile up, and the memory of both
// processes. Prints the figures; asserts nothing about time. With a register count, one uint16 block
// of that many registers is polled instead (every second unless an interval is given).
//
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node measure-polling.mjs [seconds] [registers] [interval ms]
process.env.QUORVANE_SESSION_LIMIT_MS ??= "300000";
const { freshDataDirs, startDevice, startSession, vmRssKb, webProcessPids, waitFor } = await import("./lib/harness.mjs");
const { addBlock, connectTo, deleteAllBlocks, float32Words, leftPanel, rowCells, statusBar, waitForValue } = await import("./lib/master.mjs");

const SECONDS = Number(process.argv[2] ?? 60);
const REGISTERS = process.argv[3] === undefined ? 0 : Number(process.argv[3]);
// The bottom tab on show while polling ("Comm Log" at start; "Traffic" shows every request and answer).
const BOTTOM_TAB = process.env.QUORVANE_MEASURE_TAB ?? "Comm Log";
const INTERVAL_MS = Number(process.argv[4] ?? (REGISTERS ? 1000 : 100));
// The row whose value cell each click changes, and its text in DEC and HEX.
const WATCHED = REGISTERS ? { name: "Big_000", dec: "230", hex: "0x00E6" } : { name: "Voltage_2999", dec: "230.5", hex: "0x000000E6" };
const CLICK_EVERY_MS = 2000;

const dirs = freshDataDirs();
const device = await startDevice("serve");
const session = await startSession(dirs);
const b = session.browser;

const rss = () => ({
  program: vmRssKb(session.programPid),
  web: webProcessPids(session.programPid).reduce((sum, p) => sum + vmRssKb(p), 0),
});
const quantile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { n: s.length, median: quantile(s, 0.5), p90: quantile(s, 0.9), max: s[s.length - 1] };
};
const pollsOf = (text) => Number((/([\d,]+) polls/.exec(text)?.[1] ?? "0").replace(/,/g, ""));

try {
  if (REGISTERS) {
    await deleteAllBlocks(b);
    await addBlock(b, { name: "Big", start: 0, qty: REGISTERS, type: "uint16", area: "holding" });
    await device.send("set holding 0 230");
  } else {
    const [hi, lo] = float32Words(230.5);
    await device.send(`set holding 2999 ${hi}`);
    await device.send(`set holding 3000 ${lo}`);
  }
  await (await b.$(`//button[@role="tab"][normalize-space()="${BOTTOM_TAB}"]`)).click();
  await connectTo(b, { port: device.port, pollInterval: INTERVAL_MS });
  await waitForValue(b, WATCHED.name, WATCHED.dec);

  // In the page, read only: when each click arrives, when the value cell's text next changes and the
  // frame after it is painted, and the longest gap of a 10 ms timer (how long the page was busy).
  await b.execute((watched) => {
    const m = (window.__measure = { clicks: [], lagMax: 0, lags: [] });
    // The expected text is set before each click, so the click's own render is the one observed.
    document.addEventListener("click", () => m.clicks.push({ at: performance.now(), expect: m.nextExpect, shown: null, painted: null }), true);
    const cell = () => [...document.querySelectorAll("tbody tr")].find((r) => r.cells[0]?.textContent === watched)?.cells[4];
    new MutationObserver(() => {
      const last = m.clicks[m.clicks.length - 1];
      if (!last || last.shown !== null) return;
      const text = cell()?.textContent;
      if (text === last.expect) {
        last.shown = performance.now() - last.at;
        requestAnimationFrame(() => requestAnimationFrame(() => (last.painted = performance.now() - last.at)));
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
    let before = performance.now();
    setInterval(() => {
      const now = performance.now();
      const lag = now - before - 10;
      m.lags.push(lag);
      if (lag > m.lagMax) m.lagMax = lag;
      before = now;
    }, 10);
  }, WATCHED.name);

  const startPolls = pollsOf(await statusBar(b));
  const startRequests = Number(await device.send("requests"));
  const memory = [{ t: 0, ...rss() }];
  const started = Date.now();
  let hex = false;
  const latencies = [];
  let nextMemory = 10_000;
  while (Date.now() - started < SECONDS * 1000) {
    hex = !hex;
    const expect = hex ? WATCHED.hex : WATCHED.dec;
    await b.execute((e) => {
      window.__measure.nextExpect = e;
    }, expect);
    const group = await (await leftPanel(b)).$('[aria-label="Display format"]');
    const button = await group.$(`button=${hex ? "hex" : "dec"}`);
    await button.click();
    await waitForValue(b, WATCHED.name, expect);
    latencies.push(Number(/ (\d+)ms /.exec(await statusBar(b))?.[1] ?? NaN));
    if (Date.now() - started >= nextMemory) {
      memory.push({ t: Math.round((Date.now() - started) / 1000), ...rss() });
      nextMemory += 10_000;
    }
    await new Promise((r) => setTimeout(r, CLICK_EVERY_MS));
  }
  const elapsed = (Date.now() - started) / 1000;
  const endText = await statusBar(b);
  const polls = pollsOf(endText) - startPolls;
  const requests = Number(await device.send("requests")) - startRequests;
  memory.push({ t: Math.round(elapsed), ...rss() });
  const m = await b.execute(() => window.__measure);
  const shown = m.clicks.filter((c) => c.shown !== null).map((c) => c.shown);
  const painted = m.clicks.filter((c) => c.painted !== null).map((c) => c.painted);
  const errors = (await rowCells(b, WATCHED.name)) && /Not connected|Disconnected/.test(endText);

  const fmt = (s) => `median ${s.median.toFixed(1)} ms, p90 ${s.p90.toFixed(1)} ms, max ${s.max.toFixed(1)} ms (${s.n} clicks)`;
  const what = REGISTERS ? `one block of ${REGISTERS} uint16 registers` : "the six default blocks (18 float32 tags)";
  console.log(`polling every ${INTERVAL_MS} ms for ${elapsed.toFixed(1)} s with ${what}, the ${BOTTOM_TAB} tab on show`);
  console.log(`  polls answered: ${polls} (${(polls / elapsed).toFixed(2)}/s; at most one read outstanding, so at most ${(1000 / INTERVAL_MS).toFixed(1)}/s)`);
  console.log(`  device requests: ${requests} (${(requests / Math.max(1, polls)).toFixed(2)} per poll)`);
  console.log(`  status bar at the end: ${endText}${errors ? " (an error!)" : ""}`);
  const lat = stats(latencies.filter((x) => !Number.isNaN(x)));
  console.log(`  read latency shown (sampled at each click): median ${lat.median} ms, p90 ${lat.p90} ms, max ${lat.max} ms`);
  console.log(`  click → value cell changed: ${fmt(stats(shown))}`);
  console.log(`  click → frame painted:      ${fmt(stats(painted))}`);
  console.log(`  longest gap of a 10 ms timer in the page: ${m.lagMax.toFixed(1)} ms (p99 ${quantile([...m.lags].sort((a, b) => a - b), 0.99).toFixed(1)} ms)`);
  console.log("  memory (VmRSS, kB):");
  for (const s of memory) console.log(`    ${String(s.t).padStart(3)} s  program ${s.program}  web ${s.web}`);
  console.log(JSON.stringify({ registers: REGISTERS, intervalMs: INTERVAL_MS, elapsed, polls, requests, shown: stats(shown), painted: stats(painted), lagMax: m.lagMax, memory }));
} finally {
  await session.close();
  device.stop();
  dirs.remove();
}
