// The colour-scheme query follows the light/dark preference a desktop announces through its
// settings portal (GNOME, KDE and others), which GTK 3 itself does not read. The test runs its own
// session bus with a stand-in portal and switches the preference as the desktop's settings do.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, it } from "node:test";
import { DESKTOP_PORTAL, freshDataDirs, startSession, waitFor } from "./lib/harness.mjs";
import { showColourScheme } from "./lib/test-controls.mjs";

/** A child process with line-wise output; `next()` gives its next line. */
function start(cmd, args, env) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  return { child, next: async () => (await lines.next()).value, send: (line) => child.stdin.write(`${line}\n`) };
}

const dirs = freshDataDirs();
let bus, portal, session;

// A bare bus: no services to activate, so nothing else of a desktop session starts on it.
const busConfig = join(dirs.XDG_DATA_HOME, "..", "bus.conf");
writeFileSync(
  busConfig,
  `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
   "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${join(dirs.XDG_DATA_HOME, "..")}</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
);

before(async () => {
  bus = start("dbus-daemon", [`--config-file=${busConfig}`, "--nofork", "--print-address=1"]);
  const address = await bus.next();
  assert.match(address, /^unix:/);
  // A portal slow to answer, as one busy or still starting: the page must still start in its preference.
  portal = start(DESKTOP_PORTAL, ["1", "150"], { DBUS_SESSION_BUS_ADDRESS: address });
  assert.equal(await portal.next(), "ready");
  session = await startSession(dirs, { env: { DBUS_SESSION_BUS_ADDRESS: address } });
});

after(async () => {
  await session?.close();
  portal?.child.kill();
  bus?.child.kill();
  dirs.remove();
});

it("the page starts in the desktop's preference, with nothing stored", async () => {
  const theme = () => session.browser.execute(() => document.documentElement.dataset.theme ?? "");
  await waitFor(async () => (await theme()) !== "", "the page's theme");
  assert.equal(await theme(), "dark");
});

it("follows the desktop's preference from the start and as it switches, ignoring values it does not know", async () => {
  const scheme = await showColourScheme(session.browser);
  await waitFor(async () => (await scheme()) === "dark", "dark, the desktop's preference at start");

  portal.send("2");
  assert.equal(await portal.next(), "ready");
  await waitFor(async () => (await scheme()) === "light", "light");
  portal.send("1");
  await waitFor(async () => (await scheme()) === "dark", "dark");

  // A broken portal's values leave the scheme as it is.
  for (const value of ["7", "text:light", "4294967295"]) {
    portal.send(value);
    assert.equal(await portal.next(), "ready");
  }
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await scheme(), "dark");

  // "No preference" returns to what the GTK theme says: light here.
  portal.send("0");
  await waitFor(async () => (await scheme()) === "light", "light again");
});
