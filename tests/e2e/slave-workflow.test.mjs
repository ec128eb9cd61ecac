// The whole workflow in one window, as a user does it: the slave plays a device template, the master
// of the same window connects to it on 127.0.0.1, polls and trends its values, the traffic shows, and
// the communication log is exported into the download folder.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";
import { freePort, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { connectTo, rowCells, statusBar } from "./lib/master.mjs";
import { chooseTemplate, leftPanel, mbpollRead, rightPanel, startSlave, waitForLog } from "./lib/slave.mjs";
import { BLUE, extent, lineRows } from "./lib/trend.mjs";

const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

// The user's folders: a configured XDG download folder inside a home of our own.
const root = mkdtempSync(join(tmpdir(), "quorvane-workflow-"));
const home = join(root, "home");
const config = join(root, "config");
const downloads = join(root, "Downloads here");
for (const dir of [home, config]) mkdirSync(dir, { recursive: true });
writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

const current = sessionForThisFile({ env: { HOME: home, XDG_CONFIG_HOME: config, GTK_THEME: "Adwaita:dark" } });
after(() => rmSync(root, { recursive: true, force: true }));

const bottomTab = (b, name) => b.$(`button[role="tab"]=${name}`);

/** The cells' texts of the traffic table's record rows, as shown (not the rows of expanded details). */
const trafficRows = (b) =>
  b.execute(() =>
    [...document.querySelectorAll('table[aria-label="Modbus traffic"] > tbody > tr:not(.traffic__details-row)')].map((r) => [...r.cells].map((c) => c.textContent)),
  );

/** The download folder's files; none while the first download has not made the folder. */
const downloaded = () => (existsSync(downloads) ? readdirSync(downloads) : []);

it("slave playing PM5560, master polling it on 127.0.0.1, a value trended, the traffic shown, the log exported", async () => {
  const b = current.browser;
  const port = await freePort();

  // The slave: started, sized for the template, playing at 0.5 s.
  await startSlave(b, port);
  await chooseTemplate(b, "Schneider Electric PM5560");
  await waitForLog(b, "Loaded profile: Schneider Electric PM5560 (base 2999, 36 u16 regs)");
  await (await rightPanel(b)).$('select[aria-label="Simulation tick"]').selectByVisibleText("0.5s");
  await (await rightPanel(b)).$("button=▶ Play").click();
  await waitForLog(b, "Simulation started (500ms tick)");

  // The master of the same window, connected to it.
  await (await leftPanel(b)).$("button=Master").click();
  await connectTo(b, { port, pollInterval: 200 });
  await waitForLog(b, `Connecting to 127.0.0.1:${port}…`);
  await waitForLog(b, "Poll #");
  assert.match(await statusBar(b), /^Connected/);

  // The polled voltage moves with the simulation and stays in its range.
  const seen = new Set();
  await waitFor(async () => {
    const cells = await rowCells(b, "Voltage_2999");
    if (cells) {
      const v = Number(cells[4]);
      assert.ok(v >= 0 && v <= 347, `Voltage_2999 = ${cells[4]}`);
      seen.add(cells[4]);
    }
    return seen.size >= 3;
  }, "Voltage_2999 moving in the value table");
  // An outside master reads the same device meanwhile.
  const [outside] = await mbpollRead(port, 2999, 1, "4:float");
  assert.ok(outside >= 0 && outside <= 347);

  // Trended.
  await b.$("aria/Add Voltage_2999 to chart").click();
  await (await bottomTab(b, "Trend (1)")).click();
  await waitFor(() => b.$('[role="img"][aria-label="Trend chart showing live data"]').isDisplayed(), "the trend chart");
  // The simulated voltage drifts: its line in the first palette colour spans more than a flat line's rows.
  await waitFor(async () => extent(await lineRows(b, BLUE)) > 5, "the voltage's line moving on the chart");
  assert.deepEqual(await b.execute(() => [...document.querySelectorAll(".trend__chip")].map((c) => c.textContent)), ["Voltage_2999×"]);
  await b.saveScreenshot(`${SHOTS}/workflow-trend-dark.png`);

  // The traffic of the polls from the moment the view opens: each poll one read of the six default blocks, its
  // request and its answer, while the chart and the slave's refreshes keep the window busy.
  await (await bottomTab(b, "Traffic")).click();
  // The cells' own text: the engine's visible-text reading skips cells that cut their text with an ellipsis.
  const traffic = () => b.$('section[aria-label="Bottom view"]').getProperty("textContent");
  const polls = await waitFor(async () => {
    const rows = await trafficRows(b);
    return rows.length >= 6 ? rows : null;
  }, "three polls in the traffic view").catch(async (e) => {
    await b.saveScreenshot(`${SHOTS}/workflow-traffic-failed.png`);
    throw new Error(`${e.message}; the view reads ${(await traffic()).slice(0, 300)}`);
  });
  for (const [i, [time, , dir, fc, range, len, data]] of polls.entries()) {
    const what = `row ${i}: ${JSON.stringify(polls[i])}`;
    assert.match(time, /^\d\d:\d\d:\d\d\.\d{3}$/, what);
    assert.equal(fc, "Read Holding", what);
    assert.equal(range, "2999-3034", what);
    assert.equal(len, "36", what);
    if (dir === "→") {
      assert.equal(data, "count=36", what);
    } else {
      // The answer shows its first eight words; the first two are the voltage of the value table, a float.
      assert.equal(dir, "←", what);
      const words = [...data.matchAll(/"0x([0-9A-F]{4})"/g)].map((m) => parseInt(m[1], 16));
      assert.equal(words.length, 8, what);
      const high = Buffer.alloc(4);
      high.writeUInt16BE(words[0], 0);
      high.writeUInt16BE(words[1], 2);
      const voltage = high.readFloatBE(0);
      assert.ok(voltage >= 0 && voltage <= 347, `${what}: voltage ${voltage}`);
    }
  }
  // Every request has its answer next to it.
  assert.ok(polls.some((r, i) => r[2] === "→" && polls[i + 1]?.[2] === "←"), JSON.stringify(polls));
  const [counted] = (await (await b.$('[aria-label="Entries shown"]')).getText()).match(/\d+/);
  assert.ok(Number(counted) >= 6, `the header counts ${counted}`);
  await b.saveScreenshot(`${SHOTS}/workflow-traffic-dark.png`);

  // The log, exported.
  await (await bottomTab(b, "Comm Log")).click();
  await waitForLog(b, "Poll #");
  const view = await b.$('section[aria-label="Bottom view"]');
  await view.$("button=Export").click();
  await view.$("button=Export to CSV").click();
  const file = await waitFor(() => downloaded().find((f) => /^modbus-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/.test(f)), "the exported log", 10_000).catch((e) => {
    throw new Error(`${e.message}; the download folder holds ${JSON.stringify(downloaded())}`);
  });
  await waitForLog(b, `Log exported to ${file}`);
  const csv = await waitFor(() => {
    const text = readFileSync(join(downloads, file), "utf8");
    return text.includes("Poll #") ? text : null;
  }, "the whole file");
  const lines = csv.split("\n");
  assert.equal(lines[0], "Timestamp,Direction,Message");
  assert.ok(!csv.endsWith("\n") && !csv.startsWith("\uFEFF"));
  for (const expected of [
    `──,"Slave TCP server started on port ${port} (100 registers)"`,
    `──,"Slave restarted with 3035 registers for profile"`,
    `──,"Simulation started (500ms tick)"`,
    `RX,"Connected"`,
  ]) {
    assert.ok(lines.some((l) => l.endsWith(expected)), `the file holds ${expected}`);
  }
  assert.ok(lines.some((l) => /^\d\d:\d\d:\d\d\.\d{3},RX,"Poll #\d+: Voltage_2999…/.test(l)), "a poll line");
  // The simulation moves the template's registers; a float's high word often stays put, so any of them counts.
  const changed = lines.map((l) => l.match(/,RX,"Reg (\d+) changed: \d+ -> \d+ \(0x[0-9A-F]{4}\)"$/)?.[1]).filter(Boolean).map(Number);
  assert.ok(changed.length > 0 && changed.every((r) => r >= 2999 && r <= 3034), `change lines of the slave for registers ${changed}`);
  await b.saveScreenshot(`${SHOTS}/workflow-log-dark.png`);
});
