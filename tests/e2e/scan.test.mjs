// The "Network Scan" section in the real window: a scan of 127.0.0 finds a listener on 127.0.0.7 and
// takes its address into the connection form. The page always asks for port 502; the automation build
// probes the test's port in its place (QUORVANE_TEST_SCAN_PORT), so nothing here touches port 502.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { freePort, freshDataDirs, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";
import { bottomText, panelField, retype, waitForLog } from "./lib/master.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

function listen(host, port) {
  return new Promise((ok, fail) => {
    const server = createServer((socket) => socket.destroy());
    server.once("error", fail);
    server.listen(port, host, () => ok(server));
  });
}

async function shoot(b, name) {
  await b.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50))));
  await saveScreenshot(b, `${SHOTS}/${name}.png`);
}

describe("the network scan", () => {
  const dirs = freshDataDirs();
  let device;
  let s;
  let b;

  before(async () => {
    const port = await freePort();
    device = await listen("127.0.0.7", port);
    s = await startSession(dirs, { env: { QUORVANE_TEST_SCAN_PORT: String(port) } });
    b = s.browser;
    await b.$("header").$("span=Quorvane").waitForDisplayed();
  });
  after(async () => {
    await s?.close();
    device?.close();
    dirs.remove();
  });

  const section = () => b.$('section[aria-label="Network Scan"]');

  it("keeps Scan disabled while the subnet is empty", async () => {
    const scan = section().$("button=Scan");
    await scan.waitForDisplayed();
    assert.equal(await scan.isEnabled(), false);
  });

  it("refuses a malformed subnet with the back end's text, before any probe", async () => {
    const field = section().$('input[placeholder="192.168.1"]');
    const refusal = "Scan failed: Invalid subnet, expected e.g. 192.168.1";
    const refusals = async () => (await bottomText(b)).split(refusal).length - 1;
    const subnets = ["10.0", "256.1.1", "127.-1.0"];
    for (const [i, subnet] of subnets.entries()) {
      await retype(b, await field, subnet);
      await section().$("button=Scan").click();
      await waitForLog(b, `Scanning ${subnet}.0/24 on port 502...`);
      await waitFor(async () => (await refusals()) === i + 1, `the refusal of ${subnet}`);
    }
    assert.ok(!(await bottomText(b)).includes("Scan complete"), "no malformed subnet is reported as scanned");
  });

  it("lists the one listener of 127.0.0 and takes its address into the form", async () => {
    const field = section().$('input[placeholder="192.168.1"]');
    await field.clearValue();
    await field.setValue("127.0.0");
    await section().$("button=Scan").click();
    const list = section().$('ul[aria-label="Scan results"]');
    await list.waitForDisplayed({ timeout: 20_000 });
    const results = await list.$$("button");
    assert.equal(results.length, 1);
    assert.equal(await results[0].$(".network-scan__ip").getText(), "127.0.0.7");
    assert.equal(await results[0].$(".network-scan__host").getProperty("textContent"), "unknown");
    assert.equal(await section().$("button=Scan").isEnabled(), true);
    await shoot(b, "scan-results-light");
    await b.$("header").$("aria/Info").click();
    const dialog = b.$('[role="dialog"][aria-label="Application info"]');
    await dialog.$("button=☀ Light").click();
    await dialog.$("button=Close").click();
    await waitFor(async () => (await b.execute(() => document.documentElement.getAttribute("data-theme"))) === "dark", "the dark theme");
    await shoot(b, "scan-results-dark");
    await results[0].click();
    await waitFor(async () => (await (await panelField(b, "IP Address")).getValue()) === "127.0.0.7", "the address in the connection form");
    for (const line of ["Scanning 127.0.0.0/24 on port 502...", "Scan complete: 1 devices found on port 502", "Selected 127.0.0.7"]) await waitForLog(b, line);
  });
});
