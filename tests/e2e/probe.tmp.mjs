import { freshDataDirs, startSession, waitFor } from "./lib/harness.mjs";
for (let i = 0; i < 3; i++) {
const dirs = freshDataDirs();
const s = await startSession(dirs, {});
const b = s.browser;
await waitFor(() => b.$('aside[aria-label="Connection panel"]').isDisplayed(), "ui");
const out = await b.execute(() => {
  const r = performance.getEntriesByType("resource").map((e) => [e.name.slice(-12), Math.round(e.startTime), Math.round(e.responseEnd), Math.round(e.duration)]);
  const n = performance.getEntriesByType("navigation")[0];
  const p = performance.getEntriesByType("paint").map((e) => [e.name, Math.round(e.startTime)]);
  return { r, nav: [Math.round(n.responseEnd), Math.round(n.domInteractive), Math.round(n.domContentLoadedEventEnd), Math.round(n.loadEventEnd)], p };
});
console.log(JSON.stringify(out));
await s.close(); dirs.remove();
}
