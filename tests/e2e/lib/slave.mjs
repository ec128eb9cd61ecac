// What the slave's browser tests share: the slave workspace as a user sees it, and mbpoll, the outside
// master, run against the slave on 127.0.0.1 only.
import { execFile, spawn } from "node:child_process";
import { join, dirname } from "node:path";
import { promisify } from "node:util";
import { HAMMER, waitFor } from "./harness.mjs";
import { bottomText, leftPanel, panelField, retype, rightPanel, rowCells, waitForLog } from "./master.mjs";

// The panels, the log and typing are the same in both workspaces.
export { bottomText, leftPanel, retype, rightPanel, waitForLog };

/** A number field of the slave panel by its label's text. */
export const slaveField = panelField;

/** The texts of the cells of the profile view's row named `name`; null while there is none. */
export const profileRow = rowCells;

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

export const dataArea = (b) => b.$('section[aria-label="Data"]');

/** Goes to the slave workspace, sets the port and starts the server. */
export async function startSlave(b, port) {
  await (await leftPanel(b)).$("button=Slave").click();
  await retype(b, await slaveField(b, "TCP Port"), String(port));
  await (await leftPanel(b)).$("button=Start Server").click();
  await waitFor(async () => (await (await leftPanel(b)).$("button=Stop Server").isExisting()), "the running slave");
}

/** Chooses an entry of the device-template list by its visible text. */
export async function chooseTemplate(b, text) {
  const list = await (await rightPanel(b)).$('select[aria-label="Device template"]');
  await list.selectByVisibleText(text);
}

/** The polling outside master (tests/e2e/tools/modbus_poller.cpp), built beside the load client. */
const POLLER = join(dirname(HAMMER), "modbus_poller");

/**
 * Starts the libmodbus poller on 127.0.0.1:`port`: a read of `count` holding registers at `address` every
 * `periodMs`, connecting again whenever its connection is lost. Answers {events: every event so far, as objects
 * ({connected}, {read: [words]}, {exception: text}, {error: text}), waitForEvent(test, what, from) → the first
 * event at index `from` or later that passes `test`, and its index; stop()}.
 */
export function startPoller(port, address, count = 1, periodMs = 100) {
  const child = spawn(POLLER, [String(port), String(address), String(count), String(periodMs)], { stdio: ["pipe", "pipe", "inherit"] });
  const events = [];
  let rest = "";
  child.stdout.on("data", (d) => {
    rest += d;
    let at;
    while ((at = rest.indexOf("\n")) >= 0) {
      events.push(JSON.parse(rest.slice(0, at)));
      rest = rest.slice(at + 1);
    }
  });
  return {
    events,
    async waitForEvent(test, what, from = 0) {
      return waitFor(() => {
        const i = events.findIndex((e, k) => k >= from && test(e));
        return i >= 0 ? { event: events[i], index: i } : null;
      }, `the outside master's ${what}; it saw ${JSON.stringify(events.slice(-5))}`);
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}
