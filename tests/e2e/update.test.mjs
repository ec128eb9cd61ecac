// Updates in the real window against a local HTTPS update server (updater/tests/update_server.mjs) with
// a minisign-signed package: the offer, the progress texts, a refused package, the install and the
// restart into the new executable, the manual check's answers. The program under test is a copy in a
// temporary folder, since an install replaces the running executable; the package is the test-only
// build of the same program with version 1.3.5. The endpoint, its certificate authority and the public
// key are settings of the automation build (QUORVANE_TEST_UPDATE_*).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import {
  byText,
  countText,
  EXE,
  freshDataDirs,
  saveScreenshot,
  startAttachedProgram,
  startSession,
  waitFor,
} from "./lib/harness.mjs";

const NEXT_EXE = join(dirname(EXE), "quorvane_next_version");
const SERVER_SCRIPT = resolve("../../updater/tests/update_server.mjs");
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";
const ARCH = { x64: "x86_64", arm64: "aarch64" }[process.arch] ?? process.arch;
const CHECK_PATH = `update/linux/${ARCH}/1.3.4`;

/** A certificate for 127.0.0.1, trusted by the program through QUORVANE_TEST_UPDATE_CA_FILE. */
function makeCertificate(dir) {
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=quorvane update test", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(dir, "server.key"), "-out", join(dir, "server.pem"),
  ], { stdio: "ignore" });
}

/** A minisign key pair; the program trusts its public half through QUORVANE_TEST_UPDATE_PUBKEY. */
function makeSigningKeys(dir) {
  const keys = { pub: join(dir, "signing.pub"), key: join(dir, "signing.key") };
  execFileSync("minisign", ["-G", "-W", "-f", "-p", keys.pub, "-s", keys.key], { stdio: "ignore" });
  return keys;
}

/** The release description's "signature": base64 of the .minisig file that minisign writes. */
function sign(keys, file) {
  execFileSync("minisign", ["-S", "-s", keys.key, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
  return readFileSync(`${file}.minisig`).toString("base64");
}

async function startUpdateServer(dir, root) {
  const server = spawn("node", [SERVER_SCRIPT, "https", root, join(dir, "server.pem"), join(dir, "server.key")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const [line] = await new Promise((ok) => createInterface({ input: server.stdout }).once("line", (l) => ok([l])));
  return { server, port: Number(line) };
}

/** One fixture per file: folders, certificate, keys, the server and the files it answers with. */
function updateFixture() {
  const f = {};
  before(async () => {
    f.dir = mkdtempSync(join(tmpdir(), "quorvane-update-"));
    f.root = join(f.dir, "root");
    mkdirSync(join(f.root, dirname(CHECK_PATH)), { recursive: true });
    mkdirSync(join(f.root, "pkg"));
    makeCertificate(f.dir);
    f.keys = makeSigningKeys(f.dir);
    ({ server: f.server, port: f.port } = await startUpdateServer(f.dir, f.root));
    f.env = {
      QUORVANE_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${f.port}/update/{{target}}/{{arch}}/{{current_version}}`,
      QUORVANE_TEST_UPDATE_PUBKEY: readFileSync(f.keys.pub).toString("base64"),
      QUORVANE_TEST_UPDATE_CA_FILE: join(f.dir, "server.pem"),
    };
    /** What the server answers to the check: a status alone, or a body. */
    f.answerCheck = (body, status) => {
      const file = join(f.root, CHECK_PATH);
      rmSync(`${file}.status`, { force: true });
      rmSync(file, { force: true });
      if (body !== undefined) writeFileSync(file, body);
      if (status !== undefined) writeFileSync(`${file}.status`, String(status));
    };
  });
  after(() => {
    f.server?.kill("SIGTERM");
    rmSync(f.dir, { recursive: true, force: true });
  });
  return f;
}

const bannerButton = (b) => b.$('button[aria-label^="Update to version"]');

/** Records every text the banner's install button shows, as the user sees them one after another. */
function recordBannerTexts(b) {
  return b.execute(() => {
    window.__bannerTexts = [];
    const seen = window.__bannerTexts;
    const note = () => {
      const button = document.querySelector('button[aria-label^="Update to version"]');
      const text = button?.textContent ?? null;
      if (text !== null && seen[seen.length - 1] !== text) {
        seen.push(text);
        // Kept where the restarted program's page can still read it.
        localStorage.setItem("e2e-banner-texts", JSON.stringify(seen));
      }
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  });
}

async function shoot(b, name) {
  await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50))));
  await saveScreenshot(b, `${SHOTS}/${name}.png`);
}

async function openInfo(b) {
  await b.$("header").$("aria/Info").click();
  const dialog = b.$('[role="dialog"][aria-label="Application info"]');
  await dialog.waitForDisplayed();
  return dialog;
}

describe("an update offered at start, refused once, installed, restarted into", () => {
  const f = updateFixture();
  const dirs = freshDataDirs();
  let program;
  let installed; // the copy of the program that the update replaces
  let next;

  before(async () => {
    const bin = join(f.dir, "bin");
    mkdirSync(bin);
    installed = join(bin, "quorvane");
    copyFileSync(EXE, installed);
    chmodSync(installed, 0o755);
    next = readFileSync(NEXT_EXE);
    // The package is signed as it should be; the server first sends it with one byte changed.
    const pkg = join(f.root, "pkg", "quorvane");
    writeFileSync(pkg, next);
    const signature = sign(f.keys, pkg);
    const tampered = Buffer.from(next);
    tampered[tampered.length >> 1] ^= 0x01;
    writeFileSync(pkg, tampered);
    f.answerCheck(
      JSON.stringify({
        version: "1.3.5",
        notes: "Test release",
        pub_date: "2026-01-31T12:00:00Z",
        url: `https://127.0.0.1:${f.port}/pkg/quorvane`,
        signature,
      }),
    );
    program = await startAttachedProgram(dirs, { exe: installed, env: f.env });
  });
  after(async () => {
    await program?.close();
    dirs.remove();
  });

  it("shows the offer in the banner, the title bar and the info dialog", async () => {
    const b = program.current.browser;
    await byText(b, "Update available: v1.3.5").waitForDisplayed({ timeout: 15_000 });
    assert.equal(await bannerButton(b).getText(), "Update");
    assert.equal(await bannerButton(b).getAttribute("aria-label"), "Update to version 1.3.5");
    assert.ok(await b.$("aria/Update available: v1.3.5").isDisplayed(), "the title bar's update button");
    await shoot(b, "update-banner-light");
    const dialog = await openInfo(b);
    assert.ok(await dialog.$("button=Install v1.3.5").isDisplayed());
    assert.equal(await dialog.$(".info-dialog__version").getText(), "v1.3.4");
    await shoot(b, "info-dialog-offer-light");
    // The theme switch of the dialog, as the user flips it.
    await dialog.$("button=☀ Light").click();
    await dialog.$("button=☾ Dark").waitForDisplayed();
    assert.equal(await b.execute(() => document.documentElement.getAttribute("data-theme")), "dark");
    await shoot(b, "info-dialog-offer-dark");
    await dialog.$("button=Close").click();
    await dialog.waitForExist({ reverse: true });
    await shoot(b, "update-banner-dark");
  });

  it("refuses a package whose signature does not verify: its error line, the executable untouched, the install retryable", async () => {
    const b = program.current.browser;
    const before = readFileSync(installed);
    await recordBannerTexts(b);
    await bannerButton(b).click();
    await waitFor(async () => (await b.execute(() => window.__bannerTexts.length)) > 1, "the install to start");
    await waitFor(async () => (await bannerButton(b).getText()) === "Update", "the banner's button to offer the install again", 60_000);
    assert.ok(await bannerButton(b).isEnabled());
    const texts = await b.execute(() => window.__bannerTexts);
    assert.deepEqual([texts[0], texts[1]], ["Update", "Downloading..."], texts.join(" | "));
    assert.ok(texts.includes("Installing…"), texts.join(" | "));
    assert.ok(!texts.includes("Restarting…"), texts.join(" | "));
    assert.ok(readFileSync(installed).equals(before), "the running executable is unchanged");
    assert.ok(await byText(b, "Update failed: the update package is not trusted").isDisplayed(), "the error line");
  });

  it("installs the verified package with its progress texts and restarts into the new executable", async () => {
    let b = program.current.browser;
    writeFileSync(join(f.root, "pkg", "quorvane"), next);
    await recordBannerTexts(b);
    await bannerButton(b).click();
    // The page goes away with the restart; the same process then runs the new executable.
    await waitFor(() => readFileSync(installed).equals(next), "the executable to be replaced", 120_000);
    b = await program.attach();
    await b.$("header").$("span=Quorvane").waitForDisplayed({ timeout: 20_000 });
    const texts = JSON.parse(await b.execute(() => localStorage.getItem("e2e-banner-texts")));
    const percents = texts.filter((t) => t.startsWith("Downloading... ")).map((t) => Number(/(\d+)%$/.exec(t)[1]));
    assert.deepEqual(texts.slice(0, 2), ["Update", "Downloading..."], texts.join(" | "));
    assert.deepEqual(texts.slice(-2), ["Installing…", "Restarting…"], texts.join(" | "));
    // Events that arrive together are drawn once: the user sees some of the percentages, never a step back.
    assert.ok(percents.length > 1 && percents.every((p) => p >= 0 && p <= 100), texts.join(" | "));
    assert.deepEqual(percents, [...percents].sort((x, y) => x - y), "the percentages only grow");
    assert.equal(texts.length, 2 + percents.length + 2, texts.join(" | "));
    const dialog = await openInfo(b);
    await waitFor(async () => (await dialog.$(".info-dialog__version").getText()) === "v1.3.5", "the new version in the info dialog");
    assert.ok(await dialog.$("button=Check for Updates").isDisplayed(), "1.3.5 is offered no update");
    assert.equal(await b.$('button[aria-label^="Update to version"]').isExisting(), false);
    assert.equal(program.current.programPid, program.program.pid);
    assert.equal(readFileSync(`/proc/${program.program.pid}/cmdline`, "utf8").split("\0")[0], installed);
    await shoot(b, "info-dialog-new-version-dark");
  });
});

describe("the manual check's answers", () => {
  const f = updateFixture();
  const dirs = freshDataDirs();
  let s;
  let b;

  before(async () => {
    f.answerCheck(undefined, 204);
    s = await startSession(dirs, { env: f.env });
    b = s.browser;
    await b.$("header").$("span=Quorvane").waitForDisplayed();
  });
  after(async () => {
    await s?.close();
    dirs.remove();
  });

  async function check() {
    const dialog = await openInfo(b);
    await dialog.$("button=Check for Updates").click();
    await waitFor(async () => !(await dialog.$("button=Checking…").isExisting()), "the check to end", 30_000);
    await dialog.$("button=Close").click();
  }

  it("204: nothing at start, then You're up to date!", async () => {
    assert.equal(await bannerButton(b).isExisting(), false);
    await check();
    await byText(b, "You're up to date!").waitForDisplayed({ timeout: 10_000 });
    assert.equal(await bannerButton(b).isExisting(), false);
  });

  for (const [name, body, status] of [
    ["a body that is not JSON", "<html>maintenance</html>", 200],
    ["JSON that is no release description", JSON.stringify({ version: "banana" }), 200],
    ["a server error", "oops", 500],
  ]) {
    it(`Update check failed on ${name}`, async () => {
      const before = await countText(b, "Update check failed");
      f.answerCheck(body, status);
      await check();
      await waitFor(async () => (await countText(b, "Update check failed")) > before, "the error line");
      assert.equal(await bannerButton(b).isExisting(), false);
    });
  }

  it("Update check failed when the server is unreachable", async () => {
    const before = await countText(b, "Update check failed");
    f.server.kill("SIGTERM");
    await new Promise((r) => f.server.once("exit", r));
    await check();
    await waitFor(async () => (await countText(b, "Update check failed")) > before, "the error line");
  });
});

describe("an offer of a very long version", () => {
  const f = updateFixture();
  const dirs = freshDataDirs();
  // A valid semantic version of 5,000 characters, newer than 1.3.4: its pre-release part has no length limit.
  const version = `1.3.5-${"a".repeat(4994)}`;
  let s;
  let b;

  before(async () => {
    f.answerCheck(JSON.stringify({ version, notes: "", pub_date: "2026-01-31T12:00:00Z", url: `https://127.0.0.1:${f.port}/pkg/none`, signature: "" }));
    s = await startSession(dirs, { env: f.env });
    b = s.browser;
    await bannerButton(b).waitForExist({ timeout: 15_000 });
  });
  after(async () => {
    await s?.close();
    dirs.remove();
  });

  /** The boxes of the title bar, the banner and their buttons, and the window's width. */
  const layout = () =>
    b.execute(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: Math.round(r.left), right: Math.round(r.right), width: Math.round(r.width) };
      };
      const banner = document.querySelector(".update-banner");
      const bar = document.querySelector("header");
      return {
        window: window.innerWidth,
        page: document.documentElement.scrollWidth,
        bar: box(bar),
        banner: box(banner),
        buttons: [...bar.querySelectorAll("button"), ...banner.querySelectorAll("button")].map((el) => ({ name: el.getAttribute("aria-label"), ...box(el) })),
      };
    });

  it("keeps the banner and the title bar to the window's width, every button on screen and named in full", async () => {
    const l = await layout();
    const where = JSON.stringify({ ...l, buttons: l.buttons.map((x) => ({ ...x, name: x.name.slice(0, 30) })) });
    assert.equal(l.page, l.window, where);
    assert.equal(l.bar.width, l.window, where);
    assert.equal(l.banner.width, l.window, where);
    assert.deepEqual(
      l.buttons.map((x) => x.name),
      [`Update available: v${version}`, "Info", `Update to version ${version}`, "Dismiss update"],
    );
    for (const x of l.buttons) assert.ok(x.left >= 0 && x.right <= l.window && x.width > 0, where);
    // The title bar's "Info" and the banner's "Later" keep their places at the right edge.
    assert.ok(l.buttons[1].right > l.window - 40 && l.buttons[3].right > l.window - 40, where);
    await shoot(b, "update-long-version-light");
    // The whole version stays readable where it is cut: the tooltip carries it.
    assert.equal(await b.$(".update-banner__text").getAttribute("title"), `Update available: v${version}`);
    await b.$("button=Later").click();
    await bannerButton(b).waitForExist({ reverse: true });
  });
});
