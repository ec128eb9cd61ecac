// What the slave's browser tests share: the slave workspace as a user sees it, and mbpoll, the outside
// master, run against the slave on 127.0.0.1 only.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { waitFor } from "./harness.mjs";

const run = promisify(execFile);

/** Runs mbpoll once against 127.0.0.1:`port` with 0-based register numbers; answers its output. */
async function mbpoll(port, args) {
  const { stdout } = await run("mbpoll", ["-m", "tcp", "-p", String(port), "-a", "1", "-0", "-1", "-o", "2", ...args], { timeout: 15_000 });
  return stdout;
}

/** Reads holding registers as mbpoll prints them: `type` "4" for 16-bit words, "4:float" for floats high word first. */
export async function mbpollRead(port, address, count = 1, type = "4") {
  const out = await mbpoll(port, ["-t", type, ...(type.includes("float") ? ["-B"] : []), "-r", String(address), "-c", String(count), "127.0.0.1"]);
  const values = [...out.matchAll(/^\[(\d+)\]:\s+(\S+)/gm)].map((m) => Number(m[2]));
  if (values.length !== count) throw new Error(`mbpoll read ${values.length} of ${count} values:\n${out}`);
  return values;
}

/** Writes one holding register from outside. */
export function mbpollWrite(port, address, value) {
  return mbpoll(port, ["-t", "4", "-r", String(address), "127.0.0.1", String(value)]);
}

export const leftPanel = (b) => b.$('aside[aria-label="Connection panel"]');
export const rightPanel = (b) => b.$('aside[aria-label="Side panel"]');
export const dataArea = (b) => b.$('section[aria-label="Data"]');
export const bottomText = (b) => b.$('section[aria-label="Bottom view"]').getText();

/** A number field of the slave panel by its label's text. */
export const slaveField = async (b, label) => (await leftPanel(b)).$(`//label[span[normalize-space()="${label}"]]/input`);

/** Replaces a field's text by selecting all of it and typing over it, as a user does. */
export async function retype(b, field, text) {
  await field.waitForEnabled({ timeout: 10_000 });
  await field.click();
  await b.keys(["Control", "a"]);
  await b.keys(["Backspace"]);
  if (text !== "") await field.addValue(text);
}

/** Waits until the communication log shows a line containing `text`. */
export function waitForLog(b, text) {
  return waitFor(async () => (await bottomText(b)).includes(text), `the log line ${JSON.stringify(text)}`);
}

/** Goes to the slave workspace, sets the port and starts the server. */
export async function startSlave(b, port) {
  await (await leftPanel(b)).$("button=Slave").click();
  await retype(b, await slaveField(b, "TCP Port"), String(port));
  await (await leftPanel(b)).$("button=Start Server").click();
  await waitFor(async () => (await (await leftPanel(b)).$("button=Stop Server").isExisting()), "the running slave");
}

/** The texts of the cells of the profile view's row named `name`. */
export async function profileRow(b, name) {
  const row = await (await dataArea(b)).$(`//tbody/tr[td[1][normalize-space()="${name}"]]`);
  if (!(await row.isExisting())) return null;
  return (await row.$$("td").map((td) => td.getProperty("textContent"))).map((t) => t.trim());
}

/** Chooses an entry of the device-template list by its visible text. */
export async function chooseTemplate(b, text) {
  const list = await (await rightPanel(b)).$('select[aria-label="Device template"]');
  await list.selectByVisibleText(text);
}
