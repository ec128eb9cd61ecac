// The read blocks' CSV export and import in the real window: the export lands in the download folder
// with exactly the page's text, an import through the file input replaces the blocks.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, it } from "node:test";
import { saveScreenshot, sessionForThisFile, waitFor } from "./lib/harness.mjs";
import { addBlock, blockTab, bottomText, rightPanel, waitForLog } from "./lib/master.mjs";

const root = mkdtempSync(join(tmpdir(), "quorvane-master-csv-"));
const home = join(root, "home");
const config = join(root, "config");
const downloads = join(root, "Downloads here");
for (const dir of [home, config]) mkdirSync(dir, { recursive: true });
writeFileSync(join(config, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
const current = sessionForThisFile({ env: { HOME: home, XDG_CONFIG_HOME: config } });
after(() => rmSync(root, { recursive: true, force: true }));
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

const DEFAULT_CSV = [
  "name,address,quantity,type,area",
  "Voltage,2999,3,float32,holding",
  "Current,3005,3,float32,holding",
  "Power,3011,3,float32,holding",
  "Power Quality,3017,4,float32,holding",
  "Temperature,3025,1,float32,holding",
  "Energy,3027,4,float32,holding",
].join("\n");

/** Waits until the download folder holds `file` with exactly `text`; answers its bytes. */
function landed(file, text) {
  let bytes = null;
  return waitFor(
    () => {
      try {
        bytes = readFileSync(join(downloads, file));
      } catch {
        bytes = null;
      }
      return bytes?.equals(Buffer.from(text, "utf8")) ? bytes : null;
    },
    `${file} holding ${JSON.stringify(text)}`,
    10_000,
  ).catch((e) => {
    throw new Error(`${e.message}; it holds ${JSON.stringify(bytes?.toString("utf8"))}`);
  });
}

const blockNames = async (b) => (await (await rightPanel(b)).$$("li").map((li) => li.getAttribute("aria-label")));

async function importFile(b, path) {
  await (await (await rightPanel(b)).$('button[aria-label="Import CSV"]')).click();
  // What the user picks in the chooser; a view under automation hands it to the page's file input.
  await b.$("aria/Choose a file").addValue(path);
}

it("exports the blocks as the exact CSV text, twice without overwriting", async () => {
  const b = current.browser;
  await (await (await rightPanel(b)).$('button[aria-label="Export CSV"]')).click();
  await landed("modbus-blocks.csv", DEFAULT_CSV);
  await waitForLog(b, "Exported 6 blocks to CSV");

  await addBlock(b, { name: 'Tank "A", north', start: "0x10", qty: 2, type: "int16", area: "input" });
  await (await (await rightPanel(b)).$('button[aria-label="Export CSV"]')).click();
  await landed("modbus-blocks (1).csv", `${DEFAULT_CSV}\n"Tank ""A"", north",16,2,int16,input`);
  await waitForLog(b, "Exported 7 blocks to CSV");
});

it("imports a CRLF file with a quoted name and bad lines, replacing the blocks; a header-only file changes nothing", async () => {
  const b = current.browser;
  const file = join(root, "plant.csv");
  writeFileSync(
    file,
    ["name,address,quantity,type,area", "Flow,0x0BB8,2,float32,input", "short,1,2,uint16", '"Pump, main",5,4,uint16,coil', "Bad,abc,1,uint16,holding", "Zero,1,0,uint16,holding", ""].join("\r\n"),
  );
  await importFile(b, file);
  await waitFor(async () => (await blockNames(b)).join("|") === "Flow|Pump, main", "the imported blocks");
  await waitForLog(b, "Imported 2 blocks from CSV");
  assert.match(await (await (await rightPanel(b)).$('li[aria-label="Flow"]')).getText(), /3000-3003 · 2x float32 · input/);
  assert.equal(await (await blockTab(b, "Pump, main")).isExisting(), true);
  await saveScreenshot(b, `${SHOTS}/quorvane-master-imported.png`);

  const headerOnly = join(root, "empty.csv");
  writeFileSync(headerOnly, "name,address,quantity,type,area\n");
  await importFile(b, headerOnly);
  // What the user checks next, an export, holds the blocks as they were; no line says anything was imported.
  await (await (await rightPanel(b)).$('button[aria-label="Export CSV"]')).click();
  await landed("modbus-blocks (2).csv", 'name,address,quantity,type,area\nFlow,3000,2,float32,input\n"Pump, main",5,4,uint16,coil');
  await waitForLog(b, "Exported 2 blocks to CSV");
  assert.deepEqual(await blockNames(b), ["Flow", "Pump, main"]);
  assert.equal((await bottomText(b)).match(/Imported \d+ blocks from CSV/g)?.length, 1);
});
