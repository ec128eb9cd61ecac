// The first frame of the real page: what index.html paints before the interface's script has run is the
// frame the interface then draws, at the same places and in the same colours, wide and narrow. The page as
// served is shown beside the live interface in a frame that runs no script, and the two are compared.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freshDataDirs, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

/** Parts of the frame in both layouts, by selector; each is compared by its box and its colours. */
const WIDE = [
  "header.title-bar",
  ".title-bar__title",
  ".title-bar__info",
  ".wide-layout__left",
  ".wide-layout__centre",
  ".wide-layout__data",
  ".bottom-tabs",
  ".bottom-tabs__tab:nth-child(1)",
  ".bottom-tabs__tab:nth-child(3)",
  ".wide-layout__right",
  "footer.status-bar",
  ".status-bar__item",
];
const NARROW = ["header.title-bar", ".title-bar__title", "main.narrow-layout", "nav.mobile-tab-bar", ".mobile-tab-bar__tab:nth-child(1)", ".mobile-tab-bar__tab:nth-child(4)", "footer.status-bar"];

/**
 * Shows the served page (fetched from the program's own scheme) in a full-window frame that may run no script,
 * with the live page's theme attribute (the page's own first line of script would set it): over the
 * interface for a screenshot, or hidden behind it for a comparison.
 */
function showFirstFrame(b, { visible }) {
  return b.executeAsync((visible, done) => {
    fetch("/index.html")
      .then((r) => r.text())
      .then((page) => {
        const frame = document.createElement("iframe");
        frame.id = "first-frame-shown";
        frame.setAttribute("sandbox", "allow-same-origin");
        frame.style.cssText = `position:fixed;left:0;top:0;border:0;width:${innerWidth}px;height:${innerHeight}px;z-index:1000`;
        if (!visible) frame.style.visibility = "hidden";
        frame.addEventListener("load", () => {
          frame.contentDocument.documentElement.setAttribute("data-theme", document.documentElement.getAttribute("data-theme"));
          done();
        });
        frame.srcdoc = page;
        document.body.append(frame);
      });
  }, visible);
}

const removeFirstFrame = (b) => b.execute(() => document.getElementById("first-frame-shown").remove());

/** Per selector, the box and colours in the served page's first frame and in the live interface. */
async function compare(b, selectors) {
  await showFirstFrame(b, { visible: false });
  try {
    return await b.execute((selectors) => {
      const look = (doc, sel) => {
        const el = [...doc.querySelectorAll(sel)].find((e) => e.getClientRects().length > 0);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        const s = doc.defaultView.getComputedStyle(el);
        return {
          box: [r.left, r.top, r.width, r.height].map(Math.round),
          colours: [s.backgroundColor, s.color, s.borderTopColor, s.borderBottomColor],
          text: el.textContent.trim(),
        };
      };
      const first = document.getElementById("first-frame-shown").contentDocument;
      return selectors.map((sel) => ({ sel, first: look(first, sel), live: look(document, sel) }));
    }, selectors);
  } finally {
    await removeFirstFrame(b);
  }
}

function assertSameFrame(parts) {
  for (const { sel, first, live } of parts) {
    assert.ok(first, `the first frame has ${sel}`);
    assert.ok(live, `the interface has ${sel}`);
    assert.deepEqual(first.box, live.box, `${sel}: first frame ${first.box}, interface ${live.box}`);
    assert.deepEqual(first.colours, live.colours, `${sel} colours`);
  }
}

async function resizeWindow(b, width, height) {
  await b.setWindowSize(width, height);
  await waitFor(async () => (await b.execute(() => window.innerWidth)) === width, `an inner width of ${width}`);
}

for (const [desktop, theme] of [
  [{ GTK_THEME: "Adwaita" }, "light"],
  [{ GTK_THEME: "Adwaita:dark" }, "dark"],
]) {
  describe(`the first frame on a ${theme} desktop`, () => {
    const dirs = freshDataDirs();
    let s;
    let b;
    before(async () => {
      s = await startSession(dirs, { env: desktop });
      b = s.browser;
      await waitFor(() => b.$('aside[aria-label="Connection panel"]').isDisplayed(), "the interface");
    });
    after(async () => {
      await s?.close();
      dirs.remove();
    });

    it("is the wide frame the interface draws, where it draws it, in its colours", async () => {
      assert.equal(await b.execute(() => document.documentElement.getAttribute("data-theme")), theme);
      const parts = await compare(b, WIDE);
      assertSameFrame(parts);
      assert.equal(parts.find((p) => p.sel === ".title-bar__title").first.text, "Quorvane");
      assert.equal(parts.find((p) => p.sel === ".status-bar__item").first.text, "Disconnected");
      await showFirstFrame(b, { visible: true });
      await saveScreenshot(b, `${SHOTS}/first-frame-${theme}.png`);
      await removeFirstFrame(b);
      await saveScreenshot(b, `${SHOTS}/first-frame-interface-${theme}.png`);
    });

    it("is the narrow frame below 768 px", async () => {
      const [width, height] = await b.execute(() => [window.outerWidth, window.outerHeight]);
      await resizeWindow(b, 700, 900);
      await waitFor(() => b.$("nav.mobile-tab-bar").isDisplayed(), "the narrow layout");
      try {
        assertSameFrame(await compare(b, NARROW));
      } finally {
        await resizeWindow(b, width, height).catch(() => {});
      }
    });
  });
}

describe("the first frame of a stored theme", () => {
  const dirs = freshDataDirs();
  let s;
  let b;
  after(async () => {
    await s?.close();
    dirs.remove();
  });

  it("takes the stored theme, not the desktop's, on the next start", async () => {
    // The theme chosen in the info dialog is stored; the next start's frame paints in it on a light desktop.
    s = await startSession(dirs, { env: { GTK_THEME: "Adwaita" } });
    b = s.browser;
    await b.$("header").$("aria/Info").click();
    await b.$("button=☀ Light").click();
    await b.$("button=☾ Dark").waitForDisplayed();
    await b.$("button=Close").click();
    await s.close();
    s = await startSession(dirs, { env: { GTK_THEME: "Adwaita" } });
    b = s.browser;
    await waitFor(() => b.$('aside[aria-label="Connection panel"]').isDisplayed(), "the interface");
    // The page's own script, run as the page runs it, picks the palette of the first paint.
    const chosen = await b.executeAsync((done) => {
      fetch("/index.html")
        .then((r) => r.text())
        .then((page) => {
          const script = /<script>([\s\S]*?)<\/script>/.exec(page);
          if (!script) return done({ painted: "no script in the page" });
          const root = document.documentElement;
          const kept = root.getAttribute("data-theme");
          root.removeAttribute("data-theme");
          new Function(script[1])();
          const painted = root.getAttribute("data-theme");
          root.setAttribute("data-theme", kept);
          done({ painted, kept });
        })
        .catch((e) => done({ painted: String(e) }));
    });
    assert.deepEqual(chosen, { painted: "dark", kept: "dark" });
  });
});
