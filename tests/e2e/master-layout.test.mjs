// The master workspace's layout at common sizes, in the real window and both themes: the value column
// keeps a usable width at 768, 800 and 880 px, the table handle dragged to the bottom leaves the bottom
// tabs in view and usable, a long error in the status bar ends in an ellipsis with the whole text as its
// tooltip, the table's text is 12 px and the status bar's 11 px. Screenshots at each width.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freshDataDirs, saveScreenshot, startDevice, startSession, waitFor } from "./lib/harness.mjs";
import { connectTo, disconnect, waitForValue } from "./lib/master.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const WIDTHS = [768, 800, 880];

/** Where things are on screen, read in one go (read only). */
const geometry = (b) =>
  b.execute(() => {
    const box = (el) => {
      const r = el?.getBoundingClientRect();
      return r ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height } : null;
    };
    const row = [...document.querySelectorAll("tbody tr")].find((r) => r.cells[0]?.textContent === "Voltage_2999");
    const scroller = row?.closest("table")?.parentElement;
    const visible = (r, clip) => (r && clip ? Math.max(0, Math.min(r.right, clip.right) - Math.max(r.left, clip.left)) : 0);
    return {
      inner: [innerWidth, innerHeight],
      valueCell: box(row?.cells[4]),
      valueVisible: visible(box(row?.cells[4]), box(scroller)),
      valueText: row?.cells[4]?.textContent,
      tabs: [...document.querySelectorAll('[role="tablist"][aria-label="Bottom views"] [role="tab"]')].map(box),
      statusBar: box(document.querySelector("footer")),
      tableFont: row ? getComputedStyle(row.cells[4]).fontSize + " " + getComputedStyle(row.cells[4]).fontFamily : null,
      statusFont: getComputedStyle(document.querySelector("footer")).fontSize,
      // Each read block's summary as laid out: the words of each line it takes on screen.
      blockLines: [...document.querySelectorAll('[aria-label="Read blocks"] li div.mono')].map((el) => {
        const text = el.firstChild;
        const lines = new Map();
        for (let i = 0; i < text.length; i++) {
          const range = document.createRange();
          range.setStart(text, i);
          range.setEnd(text, i + 1);
          const top = Math.round(range.getBoundingClientRect().top);
          lines.set(top, (lines.get(top) ?? "") + text.data[i]);
        }
        return { text: text.data, lines: [...lines.values()].map((line) => line.trim()) };
      }),
    };
  });

async function resizeWindow(b, width, height = 700) {
  await b.setWindowSize(width, height);
  await waitFor(async () => (await b.execute(() => innerWidth)) === width, `an inner width of ${width}`);
  await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

for (const [theme, env] of [
  ["dark", { GTK_THEME: "Adwaita:dark" }],
  ["light", { GTK_THEME: "Adwaita" }],
]) {
  describe(`the master workspace at narrow widths, ${theme} theme`, () => {
    const dirs = freshDataDirs();
    let s;
    let device;
    before(async () => {
      s = await startSession(dirs, { env });
      device = await startDevice("serve");
    });
    after(async () => {
      device?.stop();
      await s?.close();
      dirs.remove();
    });

    it("keeps the value column in view at 768, 800 and 880 px, in 12-px monospace, with an 11-px status bar", async () => {
      const b = s.browser;
      await waitFor(async () => (await b.execute(() => document.documentElement.getAttribute("data-theme"))) === theme, `the ${theme} theme`);
      await device.send("set holding 2999 17254"); // 230.5 as float32, high word
      await device.send("set holding 3000 32768");
      await connectTo(b, { port: device.port, pollInterval: 200 });
      await waitForValue(b, "Voltage_2999", "230.5");
      for (const width of WIDTHS) {
        await resizeWindow(b, width);
        const g = await geometry(b);
        assert.ok(g.valueCell.width >= 100, `at ${width} px the value column is ${g.valueCell.width} px wide`);
        assert.ok(g.valueVisible >= 80, `at ${width} px ${g.valueVisible} px of the value column are in view`);
        assert.ok(g.valueCell.right <= width, `at ${width} px the value column ends at ${g.valueCell.right}, inside the window`);
        // A block's summary ("2999-3004 · 3x float32 · holding") breaks between words only, never inside one.
        assert.ok(g.blockLines.length > 0, "the read blocks are listed");
        for (const { text, lines } of g.blockLines) {
          const words = new Set(text.split(/\s+/));
          for (const word of lines.flatMap((line) => line.split(/\s+/))) {
            assert.ok(words.has(word), `at ${width} px a block's summary breaks a word: ${JSON.stringify(lines)}`);
          }
        }
        await saveScreenshot(b, `${SHOTS}/quorvane-master-${width}-${theme}.png`);
        if (width === 800) {
          assert.match(g.tableFont, /^12px .*mono/i);
          assert.equal(g.statusFont, "11px");
        }
      }
      await disconnect(b);
    });

    it("leaves the bottom tabs in view and usable after the table handle is dragged to the bottom", async () => {
      const b = s.browser;
      await resizeWindow(b, 880, 640);
      const handle = await b.$('[role="separator"][aria-label="Resize table"]');
      await b
        .action("pointer", { parameters: { pointerType: "mouse" } })
        .move({ origin: handle, x: 0, y: 0 })
        .down()
        .move({ origin: "viewport", x: 500, y: 400, duration: 50 })
        .move({ origin: "viewport", x: 500, y: 639, duration: 50 })
        .up()
        .perform();
      const g = await geometry(b);
      for (const tab of g.tabs) assert.ok(tab.bottom <= g.statusBar.top, `a bottom tab ends at ${tab.bottom}, above the status bar at ${g.statusBar.top}`);
      const traffic = await b.$('//button[@role="tab"][normalize-space()="Traffic"]');
      await traffic.click();
      assert.equal(await traffic.getAttribute("aria-selected"), "true");
      const view = await b.$('section[aria-label="Bottom view"]').getSize();
      assert.ok(view.height >= 100, `the bottom view keeps ${view.height} px`);
      // A lower window later: the tabs stay above the status bar.
      await resizeWindow(b, 880, 420);
      const low = await geometry(b);
      for (const tab of low.tabs) assert.ok(tab.bottom <= low.statusBar.top, `in a lower window a bottom tab ends at ${tab.bottom}, above ${low.statusBar.top}`);
      await saveScreenshot(b, `${SHOTS}/quorvane-master-handle-dragged-${theme}.png`);
      await (await b.$('//button[@role="tab"][normalize-space()="Comm Log"]')).click();
    });

    it("ends a long error in the status bar with an ellipsis and shows it whole as a tooltip", async () => {
      const b = s.browser;
      await resizeWindow(b, 800);
      // A host name of 200 characters: the refusal's text names it and runs far past the bar's end.
      const host = `${"a".repeat(63)}.${"b".repeat(63)}.${"c".repeat(63)}.invalid`;
      await connectTo(b, { host, port: device.port });
      const alert = await b.$('footer [role="alert"]');
      await alert.waitForExist({ timeout: 15_000 });
      const text = await alert.getProperty("textContent");
      assert.ok(text.length > 150, `the error reads ${JSON.stringify(text)}`);
      assert.equal(await alert.getAttribute("title"), text);
      const fit = await b.execute((el) => {
        const bar = el.closest("footer").getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return { cut: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow, right: r.right, barRight: bar.right };
      }, alert);
      assert.equal(fit.cut, true);
      assert.equal(fit.ellipsis, "ellipsis");
      assert.ok(fit.right <= fit.barRight, "the error ends inside the bar");
      await saveScreenshot(b, `${SHOTS}/quorvane-status-error-${theme}.png`);
    });
  });
}
