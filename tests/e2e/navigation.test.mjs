// The window's top frame stays on the program's page, in the real window. A link to a page elsewhere (what a
// foreign script could put in the page), a script that sets `location`, and a file dragged from another program
// and dropped on the window each leave the page where it is, and the page still connects to a device, shows its
// value and disconnects. An inner frame's data: or blob: address is refused, not saved as a download.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { HAMMER, sessionForThisFile, startDevice, waitFor } from "./lib/harness.mjs";
import { downloadFolder } from "./lib/downloads.mjs";
import { connectTo, disconnect, float32Words, waitForValue } from "./lib/master.mjs";

const PAGE = "quorvane://localhost/index.html";
const DRAG_FILE = join(dirname(HAMMER), "drag_file");

const downloads = downloadFolder();
const current = sessionForThisFile({ env: downloads.env });
const scratch = mkdtempSync(join(tmpdir(), "quorvane-navigation-"));
let device;
let server;
let foreign;
let round = 0;

before(async () => {
  device = await startDevice("serve");
  // The page elsewhere: it would take the window if it could.
  server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><title>elsewhere</title><p>a page that is not the program's</p>");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  foreign = { url: `http://127.0.0.1:${server.address().port}/` };
});
after(() => {
  device?.stop();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
  downloads.remove();
});

/** The page is the program's, and works: it connects to the device, shows the value set there, disconnects. */
async function stillThePageAndWorking(b, what) {
  assert.equal(await b.getUrl(), PAGE, `${what}: the window left the program's page`);
  assert.equal(await b.getTitle(), "Quorvane", what);
  const value = 200 + round++;
  const [hi, lo] = float32Words(value);
  assert.equal(await device.send(`set holding 2999 ${hi}`), "ok");
  assert.equal(await device.send(`set holding 3000 ${lo}`), "ok");
  await connectTo(b, { port: device.port, pollInterval: 100 });
  await waitForValue(b, "Voltage_2999", String(value));
  await disconnect(b);
}

/** Waits until the engine has given up the navigation or finished it, whichever it did. */
async function settle(b) {
  await new Promise((r) => setTimeout(r, 1000));
  await waitFor(() => b.execute(() => document.readyState === "complete"), "a settled document");
}

describe("the top frame", () => {
  before(async () => {
    // The page sizes the window at start (two thirds of the screen's width); clicks aim at a page that has settled.
    await waitFor(
      () => current.browser.execute(() => document.readyState === "complete" && window.innerWidth === Math.round((screen.width * 2) / 3)),
      "the page's start-up size",
    );
  });

  it("stays on the page when a link to a page elsewhere is clicked", async () => {
    const b = current.browser;
    // A link such as a foreign script could add; the user clicks it.
    await b.execute((url) => {
      const a = document.createElement("a");
      a.href = url;
      a.textContent = "Read more elsewhere";
      a.style.cssText = "position:fixed;left:40%;top:40%;z-index:99999;font-size:24px;background:yellow";
      a.addEventListener("click", () => (window.__linkClicked = true));
      document.body.appendChild(a);
    }, foreign.url);
    await (await b.$("=Read more elsewhere")).click();
    await settle(b);
    assert.equal(await b.execute(() => window.__linkClicked), true, "the click reached the link");
    await b.execute(() => document.querySelectorAll("a[href^='http']").forEach((a) => a.remove()));
    await stillThePageAndWorking(b, "a link");
  });

  it("stays on the page when a script sets location to a page elsewhere", async () => {
    const b = current.browser;
    await b.execute((url) => {
      window.location = url;
    }, foreign.url);
    await settle(b);
    await stillThePageAndWorking(b, "location");
  });

  it("stays on the page when a file is dropped on the window", async () => {
    const b = current.browser;
    const file = join(scratch, "dropped.txt");
    writeFileSync(file, "a file dragged onto the window\n");
    // Onto the status bar, where no field takes a drop's text for itself: the window is asked to show the file.
    const rect = await b.getWindowRect();
    const x = Math.round(rect.x + rect.width / 2);
    const y = Math.round(rect.y + rect.height - 10);
    const dragged = await new Promise((ok, fail) => {
      const child = spawn(DRAG_FILE, [file, String(x), String(y)], { stdio: ["ignore", "pipe", "inherit"] });
      let out = "";
      child.stdout.on("data", (d) => (out += d));
      child.once("error", fail);
      child.once("close", (code) => (code === 0 ? ok(out.trim()) : fail(new Error(`drag_file exited ${code}`))));
    });
    assert.equal(dragged, "dropped", "the window took the file");
    await settle(b);
    await stillThePageAndWorking(b, "a dropped file");
  });
});

describe("inner frames", () => {
  it("cannot show a data: or blob: address, and nothing is saved for them", async () => {
    const b = current.browser;
    const before = downloads.files();
    const frames = await b.execute(async () => {
      const make = (src) =>
        new Promise((ok) => {
          const f = document.createElement("iframe");
          f.style.display = "none";
          f.src = src;
          f.onload = () => ok(f);
          document.body.appendChild(f);
          setTimeout(() => ok(f), 3000);
        });
      const data = await make("data:application/octet-stream;base64,cXVvcnZhbmU=");
      const blob = await make(URL.createObjectURL(new Blob(["quorvane"], { type: "application/octet-stream" })));
      // A page of our own origin that the frame would show, and the page could read, were it let in.
      const page = await make(URL.createObjectURL(new Blob(["<p>quorvane</p>"], { type: "text/html" })));
      const shown = [data, blob, page].map((f) => {
        try {
          return f.contentDocument ? f.contentDocument.body?.textContent ?? "" : "not readable";
        } catch {
          return "not readable";
        }
      });
      [data, blob, page].forEach((f) => f.remove());
      return shown;
    });
    assert.ok(frames.every((text) => !text.includes("quorvane")), JSON.stringify(frames));
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(downloads.files().filter((f) => !before.includes(f)), [], "no download was saved");
    await stillThePageAndWorking(b, "inner frames");
  });
});
