// The web engine facilities the page relies on, in the real window: the clipboard, downloads,
// the file input, the colour-scheme query and resize events. The page does not yet offer Copy,
// Export or Import controls, so each test adds a plain control to the page and clicks it as a user
// does; nothing here calls the bridge.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";
import { CLIPBOARD_TEXT, XSETTINGS_MANAGER, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { addButton, showColourScheme } from "./lib/test-controls.mjs";

// The user's folders: a configured XDG download folder inside a home of our own.
const root = mkdtempSync(join(tmpdir(), "quorvane-facilities-"));
const home = join(root, "home");
const config = join(root, "config");
const downloads = join(root, "Fetched");
const outside = join(root, "outside");
for (const dir of [home, config, outside]) mkdirSync(dir, { recursive: true });
writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

const current = sessionForThisFile({ env: { HOME: home, XDG_CONFIG_HOME: config } });
after(() => rmSync(root, { recursive: true, force: true }));

function bytesOf(path) {
  try {
    return readFileSync(path);
  } catch {
    return null;
  }
}

describe("downloads of generated text", () => {
  const known = /^(x|x \(1\)|big|report|report \(1\)|escape|absolute|download|download \(1\))(\.csv|\.bin)?$/;
  // The page's Export: a Blob of the given bytes under the given name, through <a download>.
  const exportSource = `
    const { name, base64 } = window.__e2eExport;
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([bytes], { type: "text/csv" }));
    a.download = name;
    a.click();`;
  let added = false;
  async function exportFile(name, bytes) {
    if (!added) await addButton(current.browser, "Export", exportSource);
    added = true;
    await current.browser.execute((name, base64) => (window.__e2eExport = { name, base64 }), name, bytes.toString("base64"));
    await current.browser.$("button=Export").click();
  }
  async function landed(file, bytes) {
    const path = join(downloads, file);
    await waitFor(() => bytesOf(path)?.equals(bytes), `${file} with its ${bytes.length} bytes`, 10_000).catch((e) => {
      throw new Error(`${e.message}; the folder holds ${JSON.stringify(readdirSync(downloads))}`);
    });
  }

  it("saves into the download folder under the page's name, the second one as (1), byte for byte", async () => {
    const first = Buffer.from("Time,Direction,Message\n12:00:01,tx,Read 0 x 10\n12:00:01,rx,äöü €", "utf8");
    const second = Buffer.from("Time,Direction,Message\r\nother", "utf8");
    assert.equal(existsSync(downloads), false);
    await exportFile("x.csv", first);
    await landed("x.csv", first);
    await exportFile("x.csv", second);
    await landed("x (1).csv", second);
    assert.deepEqual(bytesOf(join(downloads, "x.csv")), first);

    // Every byte value and a few megabytes arrive unchanged, without a dialog.
    const big = Buffer.alloc(3 * 1024 * 1024 + 7, 0);
    for (let i = 0; i < big.length; ++i) big[i] = (i * 7919) & 0xff;
    await exportFile("big.bin", big);
    await landed("big.bin", big);
  });

  it("never writes through an existing file or link of that name", async () => {
    const target = join(outside, "target.txt");
    writeFileSync(target, "keep me");
    mkdirSync(downloads, { recursive: true });
    symlinkSync(target, join(downloads, "report.csv"));
    const bytes = Buffer.from("a,b\n1,2");
    await exportFile("report.csv", bytes);
    await landed("report (1).csv", bytes);
    assert.equal(readFileSync(target, "utf8"), "keep me");
    assert.ok(lstatSync(join(downloads, "report.csv")).isSymbolicLink());
  });

  it("keeps names from the page inside the download folder", async () => {
    const cases = [
      { name: "../../escape.csv", file: "escape.csv" },
      { name: `${outside}/absolute.csv`, file: "absolute.csv" },
      { name: "..", file: "download" },
      { name: "", file: "download (1)" },
    ];
    for (const c of cases) {
      const bytes = Buffer.from(`case ${JSON.stringify(c.name)}`);
      await exportFile(c.name, bytes);
      await landed(c.file, bytes);
    }
    assert.deepEqual(readdirSync(outside), ["target.txt"]);
  });

  it("a name the engine cannot send still downloads and leaves the page in place", async () => {
    const bytes = Buffer.from("a,b\n1,2\n");
    await exportFile("two\nlines.csv", bytes);
    const saved = await waitFor(
      () => readdirSync(downloads).find((f) => !known.test(f) && bytesOf(join(downloads, f))?.equals(bytes)),
      "the download",
      10_000,
    );
    assert.doesNotMatch(saved, /[\n/]/);
    assert.equal(await current.browser.getUrl(), "quorvane://localhost/index.html");
    assert.ok(await current.browser.$("button=Export").isDisplayed());
  });

  it("leaves nothing outside the download folder and nothing half-written", async () => {
    assert.deepEqual(readdirSync(root).sort(), ["Fetched", "config", "home", "outside"]);
    assert.deepEqual(readdirSync(home), []);
    assert.equal(readdirSync(downloads).filter((f) => !known.test(f)).length, 1); // the two-line name's
    assert.deepEqual(readdirSync(downloads).filter((f) => /wkdownload|^\./.test(f)), []);
  });
});

describe("the clipboard", () => {
  it("a click copies text to the system clipboard, as another application pastes it", async () => {
    const text = "Tag\tValue\nflow_rate\t12.5 m³/h\näöü € 😀 \"quoted\", comma";
    await current.browser.execute((t) => (window.__e2eCopy = t), text);
    await addButton(current.browser, "Copy", "navigator.clipboard.writeText(window.__e2eCopy).then(() => (this.dataset.done = 'yes'), (e) => (this.dataset.done = String(e)))");
    await current.browser.$("button=Copy").click();
    await waitFor(async () => (await current.browser.$("button=Copy").getAttribute("data-done")) !== null, "the copy");
    assert.equal(await current.browser.$("button=Copy").getAttribute("data-done"), "yes");
    const { stdout } = await promisify(execFile)(CLIPBOARD_TEXT, { timeout: 10_000 });
    assert.equal(stdout, text);
  });
});

describe("the file input", () => {
  it("a chosen file is read back as text", async () => {
    const file = join(outside, "profiles.json");
    const text = '[{"name":"Pumpe 1","host":"127.0.0.1","port":502}]\näöü € 😀\r\nend';
    writeFileSync(file, text);
    await current.browser.execute(() => {
      const label = document.createElement("label");
      label.textContent = "Import file";
      const input = document.createElement("input");
      input.type = "file";
      input.accept = ".json,application/json";
      label.append(input);
      const shown = document.createElement("pre");
      shown.setAttribute("aria-label", "Imported text");
      input.addEventListener("change", async () => (shown.textContent = await input.files[0].text()));
      document.body.append(label, shown);
    });
    await current.browser.$("aria/Import file").setValue(file);
    const shown = current.browser.$("aria/Imported text");
    await waitFor(async () => (await shown.getProperty("textContent")) !== "", "the file's text");
    assert.equal(await shown.getProperty("textContent"), text);
  });
});

describe("the colour-scheme query", () => {
  it("follows the desktop's theme as it switches", async () => {
    const scheme = await showColourScheme(current.browser);
    assert.equal(await scheme(), "light");

    // A settings manager appears on the display, as a desktop session's does, and switches the theme.
    const manager = spawn(XSETTINGS_MANAGER, ["Adwaita-dark"], { stdio: ["pipe", "pipe", "inherit"] });
    const lines = createInterface({ input: manager.stdout })[Symbol.asyncIterator]();
    try {
      assert.equal((await lines.next()).value, "ready");
      await waitFor(async () => (await scheme()) === "dark", "the dark scheme");
      manager.stdin.write("Adwaita\n");
      assert.equal((await lines.next()).value, "ready");
      await waitFor(async () => (await scheme()) === "light", "the light scheme");
      manager.stdin.write("Adwaita-dark\n");
      await waitFor(async () => (await scheme()) === "dark", "the dark scheme again");
    } finally {
      manager.stdin.end();
      manager.kill();
    }
  });
});

describe("resize events", () => {
  it("reach the page with the new size", async () => {
    await current.browser.execute(() => {
      window.__e2eResizes = [];
      window.addEventListener("resize", () => window.__e2eResizes.push([innerWidth, innerHeight]));
    });
    for (const [width, height] of [[700, 500], [1100, 800]]) {
      await current.browser.setWindowSize(width, height);
      const seen = await waitFor(
        () => current.browser.execute((w, h) => window.__e2eResizes.some(([x, y]) => x === w && y === h), width, height),
        `a resize event at ${width}×${height}`,
      );
      assert.ok(seen);
    }
  });
});
