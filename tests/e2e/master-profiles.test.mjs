// Connection profiles in the real window: save, modify, save changes, revert, delete, and the stored
// list across a restart of the program.
import assert from "node:assert/strict";
import { after, it } from "node:test";
import { freshDataDirs, saveScreenshot, startSession, waitFor } from "./lib/harness.mjs";
import { blockLine, leftPanel, panelButton, panelField, retype, rightPanel } from "./lib/master.mjs";

const dirs = freshDataDirs();
after(() => dirs.remove());
const SHOTS = process.env.QUORVANE_SHOTS ?? "/tmp";

const selector = async (b) => (await leftPanel(b)).$('select[aria-label="Connection profile"]');
const options = async (b) => (await (await selector(b)).$$("option").map((o) => o.getText())).map((t) => t.trim());
const chip = async (b) => {
  const el = await (await leftPanel(b)).$('[role="status"]');
  if (!(await el.isExisting())) return null;
  await el.waitForDisplayed();
  // The chip's name and state, as its two parts read.
  return (await el.$$("span").map((s) => s.getProperty("textContent"))).join(" ");
};

/** Picks a profile in the selector; the engine delivers the change a moment after the pick. */
async function choose(b, name) {
  await (await selector(b)).selectByVisibleText(name);
  await waitFor(async () => (await chip(b))?.startsWith(`${name} `), `${name} loaded`);
}

async function saveAs(b, name) {
  await (await panelButton(b, "Save as Profile...")).click();
  const field = await (await leftPanel(b)).$('input[placeholder="Profile name..."]');
  await field.addValue(name);
  await (await panelButton(b, "Save")).click();
}

it("saves, marks a change, saves it, reverts, deletes, and keeps the list across a restart", async () => {
  const first = await startSession(dirs);
  try {
    const b = first.browser;
    await retype(b, await panelField(b, "Port"), "1502");
    await saveAs(b, "  Plant A ");
    assert.equal(await chip(b), "Plant A Saved");
    await (await panelButton(b, "Save as New")).click();
    await retype(b, await panelField(b, "IP Address"), "127.0.0.2");
    await saveAs(b, "Plant B");
    assert.deepEqual(await options(b), ["-- NEW --", "Plant A", "Plant B"]);

    // Load A, change its poll interval: Modified; Save moves it to the end, Saved again.
    await choose(b, "Plant A");
    assert.equal(await (await panelField(b, "IP Address")).getValue(), "127.0.0.1");
    await retype(b, await panelField(b, "Poll Interval (ms)"), "250");
    assert.equal(await chip(b), "Plant A Modified");
    await saveScreenshot(b, `${SHOTS}/quorvane-master-profile-modified.png`);
    await (await panelButton(b, "Save")).click();
    assert.equal(await chip(b), "Plant A Saved");
    assert.deepEqual(await options(b), ["-- NEW --", "Plant B", "Plant A"]);

    // A block's quantity changed in the editor: Modified; Revert restores blocks and form.
    await (await (await blockLine(b, "Voltage")).$('button[aria-label="Edit"]')).click();
    const editing = await (await rightPanel(b)).$('li[aria-label="Editing Voltage"]');
    await retype(b, await editing.$('input[placeholder="Qty"]'), "5");
    await (await editing.$("button=Save")).click();
    await retype(b, await panelField(b, "Port"), "9999");
    assert.equal(await chip(b), "Plant A Modified");
    await (await panelButton(b, "Revert")).click();
    assert.equal(await chip(b), "Plant A Saved");
    assert.match(await (await blockLine(b, "Voltage")).getText(), /2999-3004 · 3x float32 · holding/);
    assert.equal(await (await panelField(b, "Port")).getValue(), "1502");
    assert.equal(await (await panelField(b, "Poll Interval (ms)")).getValue(), "250");

    // Delete B after loading it: the form stays, the save-as control is back.
    await choose(b, "Plant B");
    await (await panelButton(b, "Delete")).click();
    assert.deepEqual(await options(b), ["-- NEW --", "Plant A"]);
    assert.equal(await chip(b), null);
    assert.equal(await (await panelField(b, "IP Address")).getValue(), "127.0.0.2");
    assert.equal(await (await panelButton(b, "Save as Profile...")).isExisting(), true);
  } finally {
    await first.close();
  }

  const second = await startSession(dirs);
  try {
    const b = second.browser;
    await waitFor(async () => (await options(b)).length === 2, "the stored profile after the restart");
    assert.deepEqual(await options(b), ["-- NEW --", "Plant A"]);
    // Every start begins with the defaults and no active profile; loading brings the stored settings.
    assert.equal(await chip(b), null);
    assert.equal(await (await panelField(b, "Port")).getValue(), "502");
    await choose(b, "Plant A");
    assert.equal(await (await panelField(b, "Port")).getValue(), "1502");
    assert.equal(await (await panelField(b, "Poll Interval (ms)")).getValue(), "250");
    assert.equal(await chip(b), "Plant A Saved");
  } finally {
    await second.close();
  }
});
