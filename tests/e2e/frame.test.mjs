// The interface's frame in the real window, driven as a user drives it: start-up size and position,
// both layouts, the panel handles, the error panel, the theme across restarts, screenshots.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freshDataDirs, invoke, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";

// The desktop's colour preference as the program sees it: GTK's theme variant.
const DARK_DESKTOP = { GTK_THEME: "Adwaita:dark" };
const LIGHT_DESKTOP = { GTK_THEME: "Adwaita" };
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

const separator = (b, name) => b.$(`[role="separator"][aria-label="${name}"]`);
const tab = (b, name) => b.$(`button[role="tab"]=${name}`);
const leftColumn = (b) => b.$('aside[aria-label="Connection panel"]');
const rightColumn = (b) => b.$('aside[aria-label="Side panel"]');
const dataArea = (b) => b.$('section[aria-label="Data"]');
const themeOf = (b) => b.execute(() => document.documentElement.getAttribute("data-theme"));
const innerSize = (b) => b.execute(() => [window.innerWidth, window.innerHeight]);

async function waitForFrame(b) {
  await waitFor(() => b.$("header").$("span=Quorvane").isDisplayed(), "the title bar");
}

/** The start-up size: the monitor's logical width × 2/3 by its logical height less 28. */
async function startupSize(b) {
  const m = (await invoke(b, "plugin:window|current_monitor")).ok;
  const w = m.size.width / m.scaleFactor;
  const h = m.size.height / m.scaleFactor;
  return { monitor: m, width: Math.round((w * 2) / 3), height: Math.round(h - 28) };
}

/** Presses the mouse on an element's centre, moves to a point of the viewport and releases. */
async function dragTo(b, el, x, y) {
  const loc = await el.getLocation();
  const size = await el.getSize();
  await b
    .action("pointer", { parameters: { pointerType: "mouse" } })
    .move({ origin: "viewport", x: Math.round(loc.x + size.width / 2), y: Math.round(loc.y + size.height / 2) })
    .down()
    .move({ origin: "viewport", x: Math.round((loc.x + x) / 2), y: Math.round((loc.y + y) / 2), duration: 50 })
    .move({ origin: "viewport", x, y, duration: 50 })
    .up()
    .perform();
}

/** Saves a screenshot once the page has painted what the DOM now holds (a snapshot shows the last painted frame). */
async function shoot(b, name) {
  await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50))));
  await saveScreenshot(b, `${SHOTS}/${name}.png`);
}

async function resizeWindow(b, width, height) {
  await b.setWindowSize(width, height);
  await waitFor(async () => (await innerSize(b))[0] === width, `an inner width of ${width}`);
}

describe("the frame on a light desktop", () => {
  const dirs = freshDataDirs();
  let s;
  let b;
  before(async () => {
    s = await startSession(dirs, { env: LIGHT_DESKTOP });
    b = s.browser;
    await waitForFrame(b);
  });
  after(async () => {
    await s?.close();
    dirs.remove();
  });

  it("resizes the window to two thirds of the monitor's width by its height less 28, and centres it", async () => {
    const { monitor, width, height } = await startupSize(b);
    assert.deepEqual([width, height], [1280, 1052], "the tests run on a 1920 × 1080 display at scale 1");
    await waitFor(async () => {
      const [w, h] = await innerSize(b);
      return w === width && h === height;
    }, "the start-up size");
    const work = monitor.workArea;
    await waitFor(async () => {
      const r = await b.getWindowRect();
      return (
        Math.abs(r.x - (work.position.x + (work.size.width - r.width) / 2)) <= 2 &&
        Math.abs(r.y - (work.position.y + (work.size.height - r.height) / 2)) <= 2
      );
    }, "the centred window");
  });

  it("starts in the desktop's light theme and stores it", async () => {
    assert.equal(await themeOf(b), "light");
    assert.equal(await b.execute(() => localStorage.getItem("quorvane-theme")), "light");
    await shoot(b, "quorvane-wide-light");
  });

  it("the left handle stops at 180 and 400", async () => {
    assert.equal(await leftColumn(b).getSize("width"), 260);
    await dragTo(b, separator(b, "Resize left panel"), 1270, 500);
    assert.equal(await leftColumn(b).getSize("width"), 400);
    await dragTo(b, separator(b, "Resize left panel"), 2, 500);
    assert.equal(await leftColumn(b).getSize("width"), 180);
    await dragTo(b, separator(b, "Resize left panel"), 182 + 120, 500);
    assert.equal(await leftColumn(b).getSize("width"), 300);
  });

  it("the right handle stops at 160 and 400, widening to the left", async () => {
    assert.equal(await rightColumn(b).getSize("width"), 220);
    await dragTo(b, separator(b, "Resize right panel"), 2, 500);
    assert.equal(await rightColumn(b).getSize("width"), 400);
    await dragTo(b, separator(b, "Resize right panel"), 1278, 500);
    assert.equal(await rightColumn(b).getSize("width"), 160);
  });

  it("the table handle never makes the data area lower than 80 and has no upper bound", async () => {
    assert.equal(await dataArea(b).getSize("height"), 300);
    await dragTo(b, separator(b, "Resize table"), 640, 1);
    assert.equal(await dataArea(b).getSize("height"), 80);
    const handleY = (await separator(b, "Resize table").getLocation()).y;
    await dragTo(b, separator(b, "Resize table"), 640, handleY + 2 + 500);
    assert.equal(await dataArea(b).getSize("height"), 580);
  });

  it("shows the narrow layout below 768 px and the wide one from 768 px, keeping the chosen tab", async () => {
    await resizeWindow(b, 768, 900);
    assert.equal(await separator(b, "Resize left panel").isDisplayed(), true);
    assert.equal(await tab(b, "Connect").isExisting(), false);

    await resizeWindow(b, 767, 900);
    await waitFor(() => tab(b, "Connect").isDisplayed(), "the tab bar");
    assert.equal(await separator(b, "Resize left panel").isExisting(), false);
    assert.equal(await tab(b, "Connect").getAttribute("aria-selected"), "true");
    await tab(b, "Log").click();
    assert.equal(await tab(b, "Log").getAttribute("aria-selected"), "true");
    await shoot(b, "quorvane-narrow-light");

    await resizeWindow(b, 1280, 900);
    await waitFor(() => separator(b, "Resize left panel").isDisplayed(), "the wide layout");
    assert.equal(await tab(b, "Comm Log").isDisplayed(), true);
    // The column sizes live on in the store while the narrow layout shows.
    assert.equal(await leftColumn(b).getSize("width"), 300);

    await resizeWindow(b, 500, 900);
    await waitFor(() => tab(b, "Log").isDisplayed(), "the tab bar again");
    assert.equal(await tab(b, "Log").getAttribute("aria-selected"), "true");
    assert.equal(await tab(b, "Connect").getAttribute("aria-selected"), "false");
    await resizeWindow(b, 1280, 1052);
  });

  it("a render error shows the error panel, and Try again brings the page back as it was", async () => {
    await tab(b, "Trend").click();
    assert.equal(await tab(b, "Trend").getAttribute("aria-selected"), "true");
    // Automation builds only: this chord makes a probe component throw once while rendering.
    await b.keys(["Control", "Alt", "Shift", "f"]);
    const heading = b.$("h1=Render error");
    await waitFor(() => heading.isDisplayed(), "the error panel");
    const text = await b.$(".render-error pre").getText();
    // The message, an empty line, then the stack trace (the engine's frames: function@url:line:column).
    assert.match(text, /^Render fault requested by the automation chord\n\n\S*@quorvane:\/\/localhost\/assets\/index-[\w-]+\.js:\d+:\d+\n/);
    assert.equal(await b.$("header").isExisting(), false, "the panel replaces the whole page");
    await shoot(b, "quorvane-render-error");

    await b.$("button=Try again").click();
    await waitForFrame(b);
    assert.equal(await tab(b, "Trend").getAttribute("aria-selected"), "true", "the store kept the chosen tab");
    assert.equal(await leftColumn(b).getSize("width"), 300, "and the panel sizes");
  });
});

describe("the theme across restarts", () => {
  const dirs = freshDataDirs();
  after(() => dirs.remove());

  it("a dark desktop gives the dark theme at the first start, kept after the desktop turns light", async () => {
    const first = await startSession(dirs, { env: DARK_DESKTOP });
    try {
      await waitForFrame(first.browser);
      assert.equal(await themeOf(first.browser), "dark");
      await shoot(first.browser, "quorvane-wide-dark");
      await resizeWindow(first.browser, 700, 1052);
      await waitFor(() => tab(first.browser, "Connect").isDisplayed(), "the tab bar");
      await shoot(first.browser, "quorvane-narrow-dark");
    } finally {
      await first.close();
    }

    // The desktop now prefers light; the stored theme wins.
    const second = await startSession(dirs, { env: LIGHT_DESKTOP });
    try {
      await waitForFrame(second.browser);
      assert.equal(await second.browser.execute(() => matchMedia("(prefers-color-scheme: light)").matches), true);
      assert.equal(await themeOf(second.browser), "dark");
    } finally {
      await second.close();
    }
  });
});
