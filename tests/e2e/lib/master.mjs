// What the master's browser tests share: the panels as a user sees them, and register words of values.
import { waitFor } from "./harness.mjs";

/** The two 16-bit words of a float32, high word first (word order AB CD). */
export function float32Words(value) {
  const v = new DataView(new ArrayBuffer(4));
  v.setFloat32(0, value);
  return [v.getUint16(0), v.getUint16(2)];
}

/**
 * The texts of the cells of the value-table row whose name cell reads `name`; null while there is none.
 * Read in one go: the table re-renders with every poll, so element handles go stale between calls.
 */
export function rowCells(b, name) {
  return b.execute((n) => {
    const row = [...document.querySelectorAll("tbody tr")].find((r) => r.cells[0]?.textContent.trim() === n);
    return row ? [...row.cells].map((c) => c.textContent.trim()) : null;
  }, name);
}

/** Waits until the row's value cell reads `value`; answers the row's cells. */
export async function waitForValue(b, name, value, what = `${name} = ${value}`) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await rowCells(b, name);
      return last && last[4] === value ? last : null;
    }, what);
  } catch (e) {
    throw new Error(`${e.message}; the row reads ${JSON.stringify(last)}`);
  }
}

/** The status bar's items, one blank between them ("Connected 3ms 1,204 polls"), read in one go. */
export const statusBar = (b) => b.execute(() => [...document.querySelectorAll("footer > span")].map((s) => s.textContent.trim()).join(" "));

/** The poll count the status bar shows (null while it shows none). */
export async function pollCount(b) {
  const m = /([\d,]+) polls/.exec(await statusBar(b));
  return m ? Number(m[1].replace(/,/g, "")) : null;
}

/**
 * Waits until `n` more polls are counted. The poll timer's ticks are the clock of a check that something does
 * not happen (a click that opens nothing waits for the double-click time, a word order that applies later).
 */
export async function morePolls(b, n) {
  const from = await pollCount(b);
  await waitFor(async () => (await pollCount(b)) >= from + n, `${n} more polls`);
}

/** The cells' texts of each record row of the traffic view's Modbus table, as shown. */
export const trafficRows = (b) =>
  b.execute(() =>
    [...document.querySelectorAll('table[aria-label="Modbus traffic"] > tbody > tr:not(.traffic__details-row)')].map((r) => [...r.cells].map((c) => c.textContent)),
  );

/** The text of the bottom view (the communication log while its tab is chosen). */
export const bottomText = (b) => b.$('section[aria-label="Bottom view"]').getText();

/** Waits until the communication log shows a line containing `text`. */
export async function waitForLog(b, text) {
  // The log's title is upper-cased by its style, so the view is recognised by its text content.
  const view = b.$('section[aria-label="Bottom view"]');
  if (!(await view.getProperty("textContent")).includes("Communication Log")) {
    throw new Error(`the communication log is not on show, so the line ${JSON.stringify(text)} cannot be seen`);
  }
  await waitFor(async () => (await bottomText(b)).includes(text), `the log line ${JSON.stringify(text)}`);
}

export const leftPanel = (b) => b.$('aside[aria-label="Connection panel"]');
export const rightPanel = (b) => b.$('aside[aria-label="Side panel"]');

/** A button of the connection panel by its visible text. */
export const panelButton = async (b, text) => (await leftPanel(b)).$(`button=${text}`);

/** A field of the connection panel by its label's text. */
export const panelField = async (b, label) => (await leftPanel(b)).$(`//label[span[normalize-space()="${label}"]]/input`);

/** Replaces a field's text by selecting all of it and typing over it, as a user does. */
export async function retype(b, field, text) {
  await field.waitForEnabled({ timeout: 10_000 });
  await field.click();
  await b.keys(["Control", "a"]);
  await b.keys(["Backspace"]);
  if (text !== "") await field.addValue(text);
}

/** Fills the TCP form and presses "Connect". */
export async function connectTo(b, { host = "127.0.0.1", port, pollInterval = "100" }) {
  await retype(b, await panelField(b, "IP Address"), host);
  await retype(b, await panelField(b, "Port"), String(port));
  await retype(b, await panelField(b, "Poll Interval (ms)"), String(pollInterval));
  await (await panelButton(b, "Connect")).click();
}

/** Presses the form's "Disconnect" and waits for the status bar to say so. */
export async function disconnect(b) {
  await (await panelButton(b, "Disconnect")).click();
  await waitFor(async () => (await statusBar(b)).startsWith("Disconnected"), "Disconnected in the status bar");
}

/** The value table's tab of a block, by the block's name. */
export const blockTab = (b, name) => b.$(`//div[@role="tablist"]/button[@role="tab"][normalize-space(text())="${name}"]`);

/** A line of the read-block editor by the block's name. */
export const blockLine = async (b, name) => (await rightPanel(b)).$(`li[aria-label="${name}"]`);

/** Deletes every read block through its "×" button. */
export async function deleteAllBlocks(b) {
  for (;;) {
    const del = await (await rightPanel(b)).$('button[aria-label="Delete"]');
    if (!(await del.isExisting())) return;
    await del.click();
  }
}

/** Adds a block through the editor's add form. */
export async function addBlock(b, { name, start, qty, type, area }) {
  const form = await (await rightPanel(b)).$('[aria-label="Add block"]');
  await retype(b, await form.$('input[placeholder="Block name"]'), name);
  await retype(b, await form.$('input[placeholder="Start"]'), String(start));
  await retype(b, await form.$('input[placeholder="Qty"]'), String(qty));
  await (await form.$('select[aria-label="Type"]')).selectByVisibleText(type);
  await (await form.$('select[aria-label="Area"]')).selectByVisibleText(area);
  await (await form.$("button=+ Add Block")).click();
}

/** Opens the write dialog on a row, types or picks the value and presses "Write". */
export async function writeThroughDialog(b, rowName, { text, bool }) {
  await (await b.$(`//tbody/tr/td[1][normalize-space()="${rowName}"]`)).click();
  const dialog = await b.$('[role="dialog"]');
  await dialog.waitForDisplayed({ timeout: 5_000 });
  if (bool !== undefined) await (await dialog.$(`button=${bool ? "True" : "False"}`)).click();
  else await retype(b, await dialog.$("input"), text);
  await (await dialog.$("button=Write")).click();
}
