// The master's cost per block in the real program: "read_tags" polls of 100 blocks of 10 holding registers, sent
// through the page's bridge as the page sends them, against the libmodbus device, with the traffic view closed and
// open. Prints each poll's latency (p50, p99) and the program's CPU time per poll and per block request, the latter
// as a ratio against libmodbus's own client (modbus_hammer, one connection of back-to-back reads of the same
// device) measured in the same run. Asserts nothing about time. For release code point QUORVANE_EXE at the
// `profile` build.
//
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node measure-master.mjs [polls]
process.env.QUORVANE_SESSION_LIMIT_MS ??= "600000";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
const { HAMMER, freshDataDirs, invoke, startDevice, startSession } = await import("./lib/harness.mjs");

const POLLS = Number(process.argv[2] ?? 300);
const BLOCKS = 100;
const PER_BLOCK = 10;
const TICK_MS = 1000 / Number(execFileSync("getconf", ["CLK_TCK"]).toString());

// User plus system CPU of a process, in milliseconds.
const cpuMs = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
};
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

const tags = [];
for (let b = 0; b < BLOCKS; ++b) {
  for (let i = 0; i < PER_BLOCK; ++i) {
    tags.push({ name: `B${b}_${i}`, address: b * 20 + i, type: "uint16", scale: 1, register_area: "holding" });
  }
}

// libmodbus's client: one connection reading back to back for `seconds`; CPU per request from its process's
// times, which the shell that waited for it reports.
function libmodbus(port, seconds) {
  const out = execFileSync("sh", ["-c", `"$0" ${port} 1 ${seconds} && cat /proc/$$/stat`, HAMMER]).toString().split("\n");
  const { requests } = JSON.parse(out[0]);
  const fields = out[1].split(") ")[1].split(" ");
  const cpu = (Number(fields[13]) + Number(fields[14])) * TICK_MS;  // cutime + cstime
  return { requests, cpuPerRequestUs: (cpu * 1000) / requests };
}

const dirs = freshDataDirs();
const device = await startDevice("serve");
const session = await startSession(dirs);
const b = session.browser;
try {
  const config = { host: "127.0.0.1", port: device.port, unit_id: 1, timeout_ms: 5000, poll_interval_ms: 1000, endianness: "big" };
  const connected = await invoke(b, "connect", { config });
  if (!("ok" in connected)) throw new Error(`connect: ${JSON.stringify(connected)}`);

  const measure = async () => {
    const before = cpuMs(session.programPid);
    const ms = await b.execute(async (tags, polls) => {
      const out = [];
      for (let i = 0; i < polls; ++i) {
        const start = performance.now();
        await window.__QUORVANE_INTERNALS__.invoke("read_tags", { tags });
        out.push(performance.now() - start);
      }
      return out;
    }, tags, POLLS);
    const cpu = cpuMs(session.programPid) - before;
    ms.sort((x, y) => x - y);
    return { p50: quantile(ms, 0.5), p99: quantile(ms, 0.99), cpuPerPoll: cpu / POLLS, cpuPerBlockUs: (cpu * 1000) / POLLS / BLOCKS };
  };

  await measure();  // warm up
  const reference = libmodbus(device.port, 3);
  const closed = await measure();
  await (await b.$('//button[@role="tab"][normalize-space(text())="Traffic"]')).click();
  await b.$('table[aria-label="Modbus traffic"]').waitForExist().catch(() => {});
  const open = await measure();

  console.log(`master, ${POLLS} polls of ${BLOCKS} blocks of ${PER_BLOCK} holding registers through the page's bridge`);
  console.log(`  libmodbus client (modbus_hammer)     CPU ${reference.cpuPerRequestUs.toFixed(1)} us/request`);
  for (const [label, f] of [["traffic view closed", closed], ["traffic view open", open]]) {
    console.log(`  read_tags, ${label.padEnd(20)} p50 ${f.p50.toFixed(1)} ms  p99 ${f.p99.toFixed(1)} ms  ` +
      `program CPU ${f.cpuPerPoll.toFixed(2)} ms/poll ${f.cpuPerBlockUs.toFixed(1)} us/block  ` +
      `ratio CPU ${(f.cpuPerBlockUs / reference.cpuPerRequestUs).toFixed(2)}x`);
  }
  console.log("  goal: CPU per block <= 2x libmodbus's; p99 of 100 blocks <= 20 ms (page timers: 1 ms steps)");
} finally {
  await session.close();
  device.stop();
  dirs.remove();
}
