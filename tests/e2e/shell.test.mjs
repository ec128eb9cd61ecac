// The real window: page from the custom scheme, the bridge, the access list, window operations.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { invoke, sessionForThisFile, waitFor } from "./lib/harness.mjs";

const current = sessionForThisFile();

describe("the main window", () => {
  it("loads the page from the custom scheme and mounts it", async () => {
    assert.equal(await current.browser.getUrl(), "quorvane://localhost/index.html");
    assert.equal(await current.browser.getTitle(), "Quorvane");
    await waitFor(() => current.browser.execute(() => document.getElementById("root").childElementCount > 0), "the mount");
    assert.equal(await current.browser.$("header").$("span=Quorvane").isDisplayed(), true);
  });

  it("answers plugin:app|version with the version", async () => {
    assert.deepEqual(await invoke(current.browser, "plugin:app|version"), { ok: "1.3.4" });
  });

  it("rejects unknown commands and ungranted plugin commands with plain strings", async () => {
    assert.deepEqual(await invoke(current.browser, "Connect"), { err: "Command Connect not found", type: "string" });
    assert.deepEqual(await invoke(current.browser, "plugin:window|set_position", { value: { Logical: { x: 0, y: 0 } } }), {
      err: "Command plugin:window|set_position not allowed by ACL",
      type: "string",
    });
    assert.deepEqual(await invoke(current.browser, "plugin:window|set_decorations", { value: false }), {
      err: "Command plugin:window|set_decorations not allowed by ACL",
      type: "string",
    });
  });

  it("set_size and center change the real window", async () => {
    const monitor = (await invoke(current.browser, "plugin:window|current_monitor")).ok;
    assert.ok(monitor && monitor.size.width > 0 && monitor.scaleFactor >= 1, JSON.stringify(monitor));
    // The page sizes the window itself at start; let that finish first so it cannot undo this test's size.
    const startWidth = Math.round(((monitor.size.width / monitor.scaleFactor) * 2) / 3);
    await waitFor(() => current.browser.execute((w) => window.innerWidth === w, startWidth), "the start-up size");

    assert.deepEqual(await invoke(current.browser, "plugin:window|set_size", { value: { Logical: { width: 700, height: 500 } } }), { ok: null });
    await waitFor(() => current.browser.execute(() => window.innerWidth === 700 && window.innerHeight === 500), "the new size");
    assert.deepEqual(await invoke(current.browser, "plugin:window|center"), { ok: null });

    const work = monitor.workArea;
    const rect = await waitFor(async () => {
      const r = await current.browser.getWindowRect();
      const x = work.position.x + (work.size.width - r.width) / 2;
      const y = work.position.y + (work.size.height - r.height) / 2;
      return Math.abs(r.x - x) <= 2 && Math.abs(r.y - y) <= 2 ? r : null;
    }, "the centred position");
    assert.equal(rect.width >= 700 && rect.height >= 500, true, JSON.stringify(rect));
    const size = (await invoke(current.browser, "plugin:window|inner_size")).ok;
    assert.deepEqual(size, { width: 700 * monitor.scaleFactor, height: 500 * monitor.scaleFactor });
  });

  it("delivers events to listeners until they unlisten", async () => {
    const got = await current.browser.execute(async () => {
      const q = window.__QUORVANE_INTERNALS__;
      const seen = [];
      const handler = q.transformCallback((e) => seen.push(e));
      const eventId = await q.invoke("plugin:event|listen", { event: "e2e-ping", handler });
      await q.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 1 } });
      await q.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 2 } });
      await new Promise((r) => setTimeout(r, 200));
      await q.invoke("plugin:event|unlisten", { event: "e2e-ping", eventId });
      await q.invoke("plugin:event|emit", { event: "e2e-ping", payload: { n: 3 } });
      await new Promise((r) => setTimeout(r, 200));
      return { seen, eventId };
    });
    assert.deepEqual(
      got.seen,
      [1, 2].map((n) => ({ event: "e2e-ping", id: got.eventId, payload: { n } })),
    );
  });
});
