// Drives the real program: WebKitWebDriver launches `quorvane --automation` (an automation build)
// under the Xvfb display that run.sh provides; WebdriverIO talks to the driver on 127.0.0.1.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, before } from "node:test";
import { remote } from "webdriverio";

export const EXE = resolve(process.env.QUORVANE_EXE ?? "../../build/dev/app/quorvane");
/** The libmodbus load client (tests/e2e/tools/modbus_hammer.cpp), built in the build tree's tests/e2e. */
export const HAMMER = resolve(process.env.QUORVANE_HAMMER ?? join(dirname(EXE), "..", "tests", "e2e", "modbus_hammer"));
/** Test stand-ins for the desktop (tests/e2e/tools), built beside the load client. */
export const CLIPBOARD_TEXT = join(dirname(HAMMER), "clipboard_text");
export const XSETTINGS_MANAGER = join(dirname(HAMMER), "xsettings_manager");
export const DESKTOP_PORTAL = join(dirname(HAMMER), "desktop_portal");
const SESSION_LIMIT_MS = Number(process.env.QUORVANE_SESSION_LIMIT_MS ?? 60_000);

/** Fresh XDG data and cache folders for one test file, so local storage starts empty. */
export function freshDataDirs() {
  const root = mkdtempSync(join(tmpdir(), "quorvane-e2e-"));
  return {
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
    // The web process may still be writing its shader cache as the program ends: retry a non-empty
    // folder, and leave a temporary folder behind rather than fail a test over it.
    remove: () => {
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (e) {
        console.warn(`left ${root} behind: ${e.code ?? e}`);
      }
    },
  };
}

/**
 * A wrapper around the program for measurements: a bash script that appends the epoch time (EPOCHREALTIME, no
 * fork) to `stamps` just before it execs `prefix` (such as "taskset -c 0-3") and the program, with `env`
 * ("NAME=value" items) added. Returns its path; it lives in `dir`.
 */
export function wrapProgram(dir, { program = EXE, prefix = "", env = [], stamps = "/dev/null" } = {}) {
  const path = join(dir, "quorvane-wrapped");
  writeFileSync(
    path,
    `#!/bin/bash\nLC_ALL=C; echo "$EPOCHREALTIME" >> '${stamps}'\n${env.map((v) => `export ${v}\n`).join("")}exec ${prefix} '${program}' "$@"\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

/**
 * `connections` pipelining masters on 127.0.0.1:port for `seconds`: each keeps a burst of 100 reads of 10
 * registers (at address 0) in flight and sends the next burst once every answer of the last has arrived. Resolves
 * with the number of answered reads; rejects when a connection fails or an answer is not the expected size.
 */
export function flood(port, connections, seconds) {
  const burst = Buffer.concat(Array.from({ length: 100 }, (_, i) => Buffer.from([0, i, 0, 0, 0, 6, 1, 3, 0, 0, 0, 10])));
  const answer = 29; // MBAP 7, function, byte count, 20 bytes
  let bytes = 0;
  const end = Date.now() + seconds * 1000;
  return Promise.all(
    Array.from({ length: connections }, () => new Promise((ok, fail) => {
      const s = connect(port, "127.0.0.1");
      let pending = 0;
      const send = () => {
        if (Date.now() >= end) return s.end();
        pending += 100 * answer;
        s.write(burst);
      };
      s.on("connect", send);
      s.on("data", (d) => {
        pending -= d.length;
        bytes += d.length;
        if (pending === 0) send();
        else if (pending < 0) fail(new Error("more answer bytes than requests"));
      });
      s.on("close", () => (pending === 0 ? ok() : fail(new Error(`${pending} answer bytes missing`))));
      s.on("error", fail);
    })),
  ).then(() => ({ answered: bytes / answer }));
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

/** Whether a TCP connection to 127.0.0.1:port is accepted. */
export function accepts(port) {
  return new Promise((ok) => {
    const s = connect({ host: "127.0.0.1", port }, () => {
      s.destroy();
      ok(true);
    });
    s.once("error", () => ok(false));
  });
}

/** Child pids of `pid`, from every thread's children list. */
export function childPids(pid) {
  const out = [];
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // the process is gone
  }
  return out;
}

/** VmRSS of a process in kB. */
export function vmRssKb(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

/** The program's web content processes. */
export function webProcessPids(programPid) {
  return childPids(programPid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/comm`, "utf8").trim().startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

function kill(pid) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // already gone
  }
}

async function waitFor(fn, what, ms = 15_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * The program's environment: ours, `env` on top, the test's data folders. The update address is one on 127.0.0.1
 * where nothing listens, unless the test gives its own: the page checks for updates at start, and the built-in
 * address would send that check (its name look-up first) off this machine.
 */
async function programEnvironment(dirs, env) {
  return {
    QUORVANE_TEST_UPDATE_ENDPOINT: `https://127.0.0.1:${await freePort()}/update/{{target}}/{{arch}}/{{current_version}}`,
    ...process.env,
    ...env,
    XDG_DATA_HOME: dirs.XDG_DATA_HOME,
    XDG_CACHE_HOME: dirs.XDG_CACHE_HOME,
  };
}

/**
 * Starts one session: the driver, the program, the browser object. `close()` ends it; a session that
 * outlives its limit has its program and driver killed by pid, so a hung program cannot hang the run.
 * `env` adds to the program's environment (a desktop theme through GTK_THEME, the user's folders). `exe` and
 * `browserName` (the application name it tells the driver) and `processName` (its process's name) drive another
 * program, such as the minimal program of the first-paint figure; `limitMs` replaces the session's time limit, for a
 * test that must let long waits pass.
 */
export async function startSession(
  dirs,
  { env = {}, exe = EXE, browserName = "Quorvane", processName = "quorvane", limitMs = SESSION_LIMIT_MS } = {},
) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], {
    env: await programEnvironment(dirs, env),
    stdio: ["ignore", "ignore", "inherit"],
  });
  let programPid = 0;
  const killAll = () => {
    for (const pid of childPids(driver.pid)) kill(pid);
    if (programPid) kill(programPid);
    kill(driver.pid);
  };
  const limit = setTimeout(() => {
    console.error(`session over ${limitMs} ms: killing program ${programPid} and driver ${driver.pid}`);
    killAll();
  }, limitMs);

  try {
    const browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryCount: 20,
      capabilities: {
        browserName,
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] },
      },
    });
    programPid = await waitFor(() => childPids(driver.pid).find((p) => readFileSync(`/proc/${p}/comm`, "utf8").trim() === processName), "the program's pid");
    const close = async () => {
      // Its web processes outlive the program by a moment, writing their caches into the test's folders;
      // they are no longer its children once it has ended, so note them now.
      const webProcesses = webProcessPids(programPid);
      try {
        await Promise.race([browser.deleteSession(), new Promise((r) => setTimeout(r, 10_000))]);
        // The program ends when its window closes; give it a moment to write its storage out.
        await waitFor(() => !childPids(driver.pid).includes(programPid), "the program to end", 10_000).catch(() => {});
      } finally {
        clearTimeout(limit);
        killAll();
        for (const pid of webProcesses) kill(pid);
        await waitFor(() => webProcesses.every((pid) => !existsSync(`/proc/${pid}`)), "the web processes to end", 5_000).catch(() => {});
      }
    };
    return { browser, programPid, driverPid: driver.pid, close };
  } catch (e) {
    clearTimeout(limit);
    killAll();
    throw e;
  }
}

/**
 * Saves a screenshot of the window to `path`. The window's view paints without compositing, and there the
 * engine's WebDriver screenshot waits for the page's next paint, which a page at rest never makes (the session
 * would hang): an invisible change, a transparent outline switched every frame, keeps the page painting until
 * the screenshot is in.
 */
export async function saveScreenshot(browser, path) {
  await browser.execute(() => {
    const body = document.body;
    const outline = body.style.outline;
    let on = false;
    window.__keepPainting = true;
    const tick = () => {
      if (!window.__keepPainting) return void (body.style.outline = outline);
      on = !on;
      body.style.outline = on ? "1px solid transparent" : "0px solid transparent";
      requestAnimationFrame(tick);
    };
    tick();
  });
  try {
    return await browser.saveScreenshot(path);
  } finally {
    await browser.execute(() => {
      window.__keepPainting = false;
    });
  }
}

/** Calls a command through the page's bridge object: {ok: result} or {err: the rejection, as given}. */
export function invoke(browser, cmd, args = {}) {
  return browser.execute(
    (c, a) =>
      window.__QUORVANE_INTERNALS__.invoke(c, a).then(
        (ok) => ({ ok }),
        (err) => ({ err, type: typeof err }),
      ),
    cmd,
    args,
  );
}

/** Polls `fn` until it returns a truthy value. */
export { waitFor };

/**
 * One program session for the calling test file, with fresh data folders: started before the file's tests and
 * closed after them. Read `.browser` and `.session` inside the tests. `options` as for startSession.
 */
export function sessionForThisFile(options) {
  const dirs = freshDataDirs();
  const current = { session: null, browser: null };
  before(async () => {
    current.session = await startSession(dirs, options);
    current.browser = current.session.browser;
  });
  after(async () => {
    await current.session?.close();
    dirs.remove();
  });
  return current;
}

/**
 * Starts `exe --automation` itself, with the web engine's remote inspector on a free 127.0.0.1 port, and
 * attaches a driver to it. Unlike startSession this outlives a restart of the program: a program that
 * replaces itself (exec keeps its pid and environment, so the inspector comes back on the same port)
 * is reached again with `attach()`. `close()` ends the session, the program and the driver.
 */
export async function startAttachedProgram(dirs, { exe, env = {} }) {
  const inspectorPort = await freePort();
  const program = spawn(exe, ["--automation"], {
    env: { ...(await programEnvironment(dirs, env)), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const limit = setTimeout(() => {
    console.error(`program ${program.pid} over ${SESSION_LIMIT_MS} ms: killing it`);
    kill(program.pid);
  }, SESSION_LIMIT_MS * 2);
  let driver = null;
  const current = { browser: null, programPid: program.pid };

  const detach = async () => {
    if (current.browser) await Promise.race([current.browser.deleteSession().catch(() => {}), new Promise((r) => setTimeout(r, 5_000))]);
    current.browser = null;
    if (driver) kill(driver.pid);
    driver = null;
  };

  // The inspector listens a moment after the program starts: retry until a session is made.
  const attach = async () => {
    await detach();
    const end = Date.now() + 30_000;
    for (;;) {
      const port = await freePort();
      driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local", `--target=127.0.0.1:${inspectorPort}`], {
        stdio: ["ignore", "ignore", "ignore"],
      });
      try {
        current.browser = await remote({
          hostname: "127.0.0.1",
          port,
          logLevel: "silent",
          connectionRetryCount: 5,
          capabilities: { browserName: "Quorvane", "wdio:enforceWebDriverClassic": true },
        });
        return current.browser;
      } catch (e) {
        kill(driver.pid);
        driver = null;
        if (Date.now() > end) throw e;
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  };

  const close = async () => {
    const webProcesses = webProcessPids(program.pid);
    try {
      await detach();
    } finally {
      clearTimeout(limit);
      kill(program.pid);
      for (const pid of webProcesses) kill(pid);
      await waitFor(() => webProcesses.every((pid) => !existsSync(`/proc/${pid}`)), "the web processes to end", 5_000).catch(() => {});
    }
  };

  try {
    await attach();
  } catch (e) {
    await close();
    throw e;
  }
  return { current, attach, close, program };
}

/** The innermost elements whose text holds `text` (no double quote in it), as a user finds it on screen. */
const textXPath = (text) => `//*[contains(., "${text}") and not(./*[contains(., "${text}")])]`;
export const byText = (browser, text) => browser.$(textXPath(text));
export const countText = async (browser, text) => (await browser.$$(textXPath(text))).length;

/** The libmodbus test device (tests/e2e/tools/modbus_device.cpp), built beside the load client. */
export const DEVICE = resolve(process.env.QUORVANE_DEVICE ?? join(dirname(HAMMER), "modbus_device"));

/**
 * Starts the libmodbus device in `mode` ("serve" or "blackhole") on 127.0.0.1. Answers
 * {port, pid, send(line) → the answer line, next() → the next line it prints unasked, stop()}.
 */
export async function startDevice(mode) {
  const child = spawn(DEVICE, [mode], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = [];
  const waiting = [];
  let rest = "";
  child.stdout.on("data", (d) => {
    rest += d;
    let at;
    while ((at = rest.indexOf("\n")) >= 0) {
      const line = rest.slice(0, at);
      rest = rest.slice(at + 1);
      const w = waiting.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  const next = () =>
    new Promise((ok, fail) => {
      if (lines.length) return ok(lines.shift());
      const t = setTimeout(() => fail(new Error(`device ${mode}: no line within 15 s`)), 15_000);
      waiting.push((line) => {
        clearTimeout(t);
        ok(line);
      });
    });
  const { port } = JSON.parse(await next());
  return {
    port,
    pid: child.pid,
    next,
    send(line) {
      child.stdin.write(line + "\n");
      return next();
    },
    stop() {
      kill(child.pid);
    },
  };
}
