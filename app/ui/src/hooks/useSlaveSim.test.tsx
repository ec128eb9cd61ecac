import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findTemplate } from "../lib/templateHelpers";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";
import { useSlaveSim } from "./useSlaveSim";

type Handler = (args: Record<string, unknown>) => unknown;

/** The bridge, and how many listeners of an event are live. */
function bridgeWithEvents(handlers: Record<string, Handler>) {
  const fake = installFakeBridge(handlers);
  return { ...fake, listeningTo: (event: string) => fake.listening().filter((e) => e === event).length };
}

const lines = () => useAppStore.getState().log.map((l) => `${l.direction} ${l.message}`);
const names = (calls: { cmd: string }[]) => calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

/** The back end's slave as the commands see it: a bank that exists while it runs. */
function fakeSlave() {
  const slave = { bank: null as number[] | null, startError: null as string | null };
  const handlers: Record<string, Handler> = {
    slave_start: (a) => {
      if (slave.startError) throw slave.startError;
      slave.bank = new Array((a.config as { register_count: number }).register_count).fill(0);
      return null;
    },
    slave_stop: () => ((slave.bank = null), null),
    slave_read_registers: (a) => {
      if (!slave.bank) throw "Slave not running";
      return slave.bank.slice(Number(a.start), Number(a.start) + Number(a.count));
    },
    slave_write_register: (a) => {
      if (!slave.bank) throw "Slave not running";
      if (Number(a.address) >= slave.bank.length) throw `Address ${a.address} out of range`;
      slave.bank[Number(a.address)] = Number(a.value);
      return null;
    },
    sim_stop: () => null,
    sim_start: () => null,
    sim_load_profile: () => null,
    sim_read_values: () => [1, 2, 3],
  };
  return { slave, handlers };
}

beforeEach(() => {
  vi.useFakeTimers();
  useAppStore.getState().setMode("slave");
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__QUORVANE_INTERNALS__;
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("start, stop and the refresh", () => {
  it("starts with the form's settings, logs, and refreshes every period with the changes of each poll", async () => {
    const { slave, handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    useAppStore.setState({ slavePort: 1502, slaveUnitId: 7, slaveRegCount: 4 });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    expect(b.calls.find((c) => c.cmd === "slave_start")!.args).toEqual({ config: { port: 1502, unit_id: 7, register_count: 4, bind_addr: "0.0.0.0" } });
    expect(useAppStore.getState().slaveRegs).toEqual([0, 0, 0, 0]);

    // The first poll, one period after the start, has nothing to compare with.
    slave.bank![2] = 17;
    await settle(500);
    expect(lines()).toEqual(["info Slave TCP server started on port 1502 (4 registers)"]);
    slave.bank![0] = 65535;
    slave.bank![3] = 0x1a2b;
    await settle(499);
    expect(lines()).toHaveLength(1);
    await settle(1);
    expect(lines().slice(1)).toEqual(["rx Reg 0 changed: 0 -> 65535 (0xFFFF)", "rx Reg 3 changed: 0 -> 6699 (0x1A2B)"]);
    expect(useAppStore.getState().slaveRegs).toEqual([65535, 0, 17, 0x1a2b]);
  });

  it("shows each slave-log record as an rx line only while the slave runs, and stops listening at the stop", async () => {
    const { handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await settle();
    expect(b.listeningTo("slave-log")).toBe(1);
    act(() => {
      for (let i = 0; i < 3; ++i) b.emit("slave-log", { timestamp: 0, function_code: 3, address: i, quantity: 1, message: `FC03 read ${i}` });
    });
    await settle();
    expect(lines().slice(1)).toEqual(["rx FC03 read 0", "rx FC03 read 1", "rx FC03 read 2"]);

    await act(() => result.current.handleSlaveStop());
    expect(b.listeningTo("slave-log")).toBe(0);
    expect(lines().at(-1)).toBe("info Slave server stopped");
    expect(useAppStore.getState()).toMatchObject({ slaveRunning: false, slaveRegs: [] });
  });

  it("keeps the log at its limit when a flood of records arrives in one batch", async () => {
    const { handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await settle();
    act(() => {
      for (let i = 0; i < 6000; ++i) b.emit("slave-log", { timestamp: 0, function_code: 16, address: 0, quantity: 1, message: `w${i}` });
    });
    await settle();
    const log = lines();
    expect(log).toHaveLength(5000);
    expect([log[0], log[4999]]).toEqual(["rx w1000", "rx w5999"]);
  });

  it("compares a restart's first poll with the list before the stop; another count reports nothing", async () => {
    const { slave, handlers } = fakeSlave();
    bridgeWithEvents(handlers);
    useAppStore.setState({ slaveRegCount: 3 });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    slave.bank![1] = 9;
    await settle(500);
    await act(() => result.current.handleSlaveStop());
    await act(() => result.current.handleSlaveStart());
    await settle(500);
    expect(lines().filter((l) => l.includes("changed"))).toEqual(["rx Reg 1 changed: 9 -> 0 (0x0000)"]);

    await act(() => result.current.handleSlaveStop());
    act(() => useAppStore.getState().setSlaveRegCount(5));
    await act(() => result.current.handleSlaveStart());
    slave.bank![4] = 1;
    await settle(500);
    expect(lines().filter((l) => l.includes("changed"))).toHaveLength(1);
  });

  it("reports a refused start and a failed read after a good start as start failures", async () => {
    const { slave, handlers } = fakeSlave();
    bridgeWithEvents({ ...handlers, slave_read_registers: () => Promise.reject("read refused") });
    slave.startError = "Address already in use (os error 98)";
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    expect(useAppStore.getState().slaveRunning).toBe(false);
    slave.startError = null;
    await act(() => result.current.handleSlaveStart());
    expect(lines()).toEqual([
      "error Slave start failed: Address already in use (os error 98)",
      "info Slave TCP server started on port 5020 (100 registers)",
      "error Slave start failed: read refused",
    ]);
    expect(useAppStore.getState().slaveRunning).toBe(true);
  });

  it("starts no read while the last is out, so a late reply cannot log a change and its undoing", async () => {
    const { handlers } = fakeSlave();
    let hold = false;
    const replies: ((regs: number[]) => void)[] = [];
    bridgeWithEvents({
      ...handlers,
      slave_read_registers: (a) => (hold ? new Promise<number[]>((ok) => replies.push(ok)) : handlers.slave_read_registers(a)),
    });
    useAppStore.setState({ slaveRegCount: 2 });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await settle(500); // the first poll, answered at once: registers [0, 0]
    // A slow read: two periods pass before anything answers.
    hold = true;
    await settle(1000);
    expect(replies).toHaveLength(1);
    // Had a second read gone out, its newer answer could come first and the late one undo it.
    replies.at(-1)!([0, 7]);
    for (const reply of replies.slice(0, -1).reverse()) reply([0, 0]);
    await settle();
    expect(lines().filter((l) => l.includes("changed"))).toEqual(["rx Reg 1 changed: 0 -> 7 (0x0007)"]);
    expect(useAppStore.getState().slaveRegs).toEqual([0, 7]);
  });

  it("refreshes no faster than every 100 ms, whatever period is typed", async () => {
    const { handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    useAppStore.setState({ slavePollMs: 0 });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    const reads = () => b.calls.filter((c) => c.cmd === "slave_read_registers").length;
    const before = reads();
    await settle(1000);
    expect(reads() - before).toBe(10);
  });
});

describe("local writes", () => {
  it("sends each write after the previous one has been answered, so the last value typed is kept", async () => {
    const { slave, handlers } = fakeSlave();
    const answers: (() => void)[] = [];
    const b = bridgeWithEvents({
      ...handlers,
      slave_write_register: (a) => new Promise((ok) => answers.push(() => ok(handlers.slave_write_register(a)))),
    });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    const writes = () => b.calls.filter((c) => c.cmd === "slave_write_register").map((c) => c.args.value);
    let done!: Promise<unknown>;
    act(() => {
      for (const v of [1, 12, 123]) done = result.current.handleSlaveRegWrite(5, v);
    });
    await settle();
    expect(writes()).toEqual([1]);
    for (let i = 0; i < 3; ++i) {
      await act(async () => answers[i]());
      await settle();
    }
    await act(() => done);
    expect(writes()).toEqual([1, 12, 123]);
    expect(slave.bank![5]).toBe(123);
    expect(useAppStore.getState().slaveRegs[5]).toBe(123);
    expect(lines().filter((l) => l.startsWith("tx"))).toEqual(["tx Local write reg 5 = 1 (0x0001)", "tx Local write reg 5 = 12 (0x000C)", "tx Local write reg 5 = 123 (0x007B)"]);
  });

  it("logs a local write, then its change one poll later; a refused write logs the refusal", async () => {
    const { handlers } = fakeSlave();
    bridgeWithEvents(handlers);
    useAppStore.setState({ slaveRegCount: 10 });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await settle(500);
    await act(() => result.current.handleSlaveRegWrite(9, 4660));
    await act(() => result.current.handleSlaveRegWrite(10, 1));
    await settle(500);
    expect(lines().slice(1)).toEqual(["tx Local write reg 9 = 4660 (0x1234)", "error Write reg 10 failed: Address 10 out of range", "rx Reg 9 changed: 0 -> 4660 (0x1234)"]);
  });
});

describe("device templates", () => {
  const pm = findTemplate("pm5560", [])!;

  it("while stopped, sizes the slave for the template and loads nothing", async () => {
    const { handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    useAppStore.setState({ lockedRegs: new Set([3]), simRunning: true });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.applyProfile(pm));
    expect(useAppStore.getState()).toMatchObject({ activeProfile: pm, slaveRegCount: 3035, simRunning: false, lockedRegs: new Set() });
    expect(useAppStore.getState().simValues.slice(0, 2)).toEqual([230.2, 229.8]);
    expect(names(b.calls)).toEqual([]);
  });

  it("while running, restarts with the template's count and loads it; the same count loads without a restart", async () => {
    const { slave, handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    expect(names(b.calls)).toEqual(["slave_start", "slave_read_registers", "slave_stop", "slave_start", "sim_load_profile"]);
    expect(slave.bank).toHaveLength(3035);
    expect(b.calls.at(-1)!.args).toEqual({ profile: pm });
    expect(lines().slice(1)).toEqual(["info Slave restarted with 3035 registers for profile", "info Loaded profile: Schneider Electric PM5560 (base 2999, 36 u16 regs)"]);

    const again = { ...pm, id: "copy" };
    await act(() => result.current.applyProfile(again));
    expect(names(b.calls).slice(5)).toEqual(["sim_load_profile"]);
  });

  it("after a failed restart shows the slave stopped, stops the simulation and loads nothing", async () => {
    const { slave, handlers } = fakeSlave();
    const b = bridgeWithEvents(handlers);
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    act(() => useAppStore.setState({ activeProfile: pm, simRunning: true }));
    slave.startError = "Address already in use (os error 98)";
    const raritan = findTemplate("raritan-pdu", [])!;
    await act(() => result.current.applyProfile(raritan));
    expect(names(b.calls).slice(2)).toEqual(["slave_stop", "slave_start", "sim_stop"]);
    expect(lines().at(-1)).toBe("error Slave restart failed: Address already in use (os error 98)");
    expect(useAppStore.getState()).toMatchObject({ slaveRunning: false, slaveRegs: [], activeProfile: raritan, slaveRegCount: 27, simRunning: false });
  });

  it("applies two templates chosen in quick succession one after the other", async () => {
    const { slave, handlers } = fakeSlave();
    // As the real bind does: a second start on the port in use is refused.
    const b = bridgeWithEvents({ ...handlers, slave_start: (a) => (slave.bank ? Promise.reject("Address already in use (os error 98)") : handlers.slave_start(a)) });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    const raritan = findTemplate("raritan-pdu", [])!;
    await act(() => Promise.all([result.current.applyProfile(pm), result.current.applyProfile(raritan)]));
    expect(names(b.calls).slice(2)).toEqual(["slave_stop", "slave_start", "sim_load_profile", "slave_stop", "slave_start", "sim_load_profile"]);
    expect(lines().filter((l) => l.startsWith("error"))).toEqual([]);
    expect(slave.bank).toHaveLength(27);
    expect(b.calls.at(-1)!.args).toEqual({ profile: raritan });
    expect(useAppStore.getState()).toMatchObject({ slaveRunning: true, activeProfile: raritan, slaveRegCount: 27 });
  });

  it("plays and pauses with the chosen tick, and reports refusals", async () => {
    const { handlers } = fakeSlave();
    let refuse = false;
    const b = bridgeWithEvents({ ...handlers, sim_start: () => (refuse ? Promise.reject("Slave not running") : null) });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.toggleSimulation());
    expect(names(b.calls)).toEqual([]); // neither template nor slave
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    act(() => useAppStore.getState().setSimSpeed(2000));
    await act(() => result.current.toggleSimulation());
    expect(b.calls.at(-1)).toEqual({ cmd: "sim_start", args: { profile: pm, intervalMs: 2000 } });
    await act(() => result.current.toggleSimulation());
    refuse = true;
    await act(() => result.current.toggleSimulation());
    expect(lines().slice(-3)).toEqual(["info Simulation started (2000ms tick)", "info Simulation paused", "error Sim start failed: Slave not running"]);
    expect(useAppStore.getState().simRunning).toBe(false);
  });

  it("reads live values every 500 ms while a template is active and the slave runs, keeping them on refusal", async () => {
    const { handlers } = fakeSlave();
    let reply: unknown = [1, 2, 3];
    bridgeWithEvents({ ...handlers, sim_read_values: () => (reply instanceof Error ? Promise.reject("No profile loaded") : reply) });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    await settle(500);
    expect(useAppStore.getState().simValues).toEqual([1, 2, 3]);
    reply = [];
    await settle(500);
    reply = new Error();
    await settle(500);
    expect(useAppStore.getState().simValues).toEqual([1, 2, 3]);
    reply = [4, null];
    await settle(500);
    expect(useAppStore.getState().simValues).toEqual([4, null]);
    await act(() => result.current.handleSlaveStop());
    reply = [9];
    await settle(1000);
    expect(useAppStore.getState().simValues).toEqual([4, null]);
  });

  it("sends a lock to the loaded template and marks it when taken; a refusal shows its line and changes no mark", async () => {
    const { handlers } = fakeSlave();
    let refuse = false;
    const b = bridgeWithEvents({ ...handlers, sim_lock_register: () => (refuse ? Promise.reject("No profile loaded") : null) });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    await act(() => result.current.lockRegister(2));
    await act(() => result.current.lockRegister(5));
    await act(() => result.current.lockRegister(2));
    expect(b.calls.filter((c) => c.cmd === "sim_lock_register").map((c) => c.args)).toEqual([
      { registerIndex: 2, locked: true },
      { registerIndex: 5, locked: true },
      { registerIndex: 2, locked: false },
    ]);
    refuse = true;
    await act(() => result.current.lockRegister(5));
    await act(() => result.current.lockRegister(0));
    expect(useAppStore.getState().lockedRegs).toEqual(new Set([5]));
    expect(lines().filter((l) => l.startsWith("error"))).toEqual([
      "error Unlock Current_L3 failed: No profile loaded",
      "error Lock Voltage_L1N failed: No profile loaded",
    ]);
  });

  it("takes quick clicks one after the other: a double click on a lock locks and unlocks, a double Play starts once", async () => {
    const { handlers } = fakeSlave();
    // A back end that answers only when the test says so.
    const waiting: (() => void)[] = [];
    const later = () => new Promise<null>((ok) => waiting.push(() => ok(null)));
    const b = bridgeWithEvents({ ...handlers, sim_lock_register: later, sim_start: later });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    /** Answers the back end's calls one by one until both clicks are done. */
    const answerUntilDone = async (clicks: Promise<void>[]) => {
      let done = false;
      void Promise.all(clicks).then(() => (done = true));
      for (let i = 0; i < 50 && !done; i++) await act(async () => void (waiting.shift()?.(), await vi.advanceTimersByTimeAsync(0)));
      expect(done).toBe(true);
    };
    await answerUntilDone([result.current.lockRegister(2), result.current.lockRegister(2)]);
    expect(b.calls.filter((c) => c.cmd === "sim_lock_register").map((c) => c.args.locked)).toEqual([true, false]);
    expect(useAppStore.getState().lockedRegs).toEqual(new Set());
    await answerUntilDone([result.current.toggleSimulation(), result.current.toggleSimulation()]);
    // The second click came while the first was starting: it acts on a playing simulation and pauses it.
    expect(b.calls.filter((c) => c.cmd.startsWith("sim_st")).map((c) => c.cmd)).toEqual(["sim_start", "sim_stop"]);
    expect(useAppStore.getState().simRunning).toBe(false);
  });

  it("plays with the marked locks, takes no lock while playing, and after a Pause plays again with the new marks", async () => {
    const { handlers } = fakeSlave();
    // As the back end: a lock is taken only while a loaded template is not playing.
    let loaded = false;
    const b = bridgeWithEvents({
      ...handlers,
      sim_load_profile: () => ((loaded = true), null),
      sim_start: () => ((loaded = false), null),
      sim_lock_register: () => (loaded ? null : Promise.reject("No profile loaded")),
    });
    const { result } = renderHook(() => useSlaveSim());
    await act(() => result.current.handleSlaveStart());
    await act(() => result.current.applyProfile(pm));
    await act(() => result.current.lockRegister(1));
    await act(() => result.current.toggleSimulation());
    const start = b.calls.at(-1)!;
    expect(start.cmd).toBe("sim_start");
    const lockedIn = (args: Record<string, unknown>) =>
      (args.profile as { registers: { locked?: boolean }[] }).registers.flatMap((r, i) => (r.locked ? [i] : []));
    expect(lockedIn(start.args)).toEqual([1]);

    // Playing: a click changes nothing and sends nothing.
    const sent = b.calls.length;
    await act(() => result.current.lockRegister(3));
    expect(b.calls.length).toBe(sent);
    expect(useAppStore.getState().lockedRegs).toEqual(new Set([1]));

    // Paused: the marks change on the page; Play loads the template with them, then starts it.
    await act(() => result.current.toggleSimulation());
    await act(() => result.current.lockRegister(1));
    await act(() => result.current.lockRegister(3));
    await act(() => result.current.toggleSimulation());
    const [load, restart] = b.calls.slice(-2);
    expect([load.cmd, restart.cmd]).toEqual(["sim_load_profile", "sim_start"]);
    expect(lockedIn(load.args)).toEqual([3]);
    expect(lockedIn(restart.args)).toEqual([3]);
    expect(lines().filter((l) => l.startsWith("error"))).toEqual([]);
    expect(useAppStore.getState()).toMatchObject({ simRunning: true, lockedRegs: new Set([3]) });
  });

  it("saves a custom template to storage, twice under one name with two ids, and closes the dialog", () => {
    installFakeBridge();
    vi.setSystemTime(1700000000000);
    useAppStore.setState({ customName: "Pump", showCustomDialog: true });
    const { result } = renderHook(() => useSlaveSim());
    act(() => result.current.saveCustomTemplate());
    act(() => useAppStore.setState({ customName: "Pump" }));
    act(() => result.current.saveCustomTemplate());
    act(() => result.current.saveCustomTemplate()); // the name is empty now: nothing
    const s = useAppStore.getState();
    expect(s.customTemplates.map((t) => [t.id, t.model, t.description])).toEqual([
      ["custom-1700000000000", "Pump", "Custom template: Pump"],
      ["custom-1700000000001", "Pump", "Custom template: Pump"],
    ]);
    expect(JSON.parse(localStorage.getItem("quorvane-custom-templates")!)).toEqual(s.customTemplates);
    expect(s).toMatchObject({ showCustomDialog: false, customName: "", activeProfile: null });
    expect(s.customRegs).toEqual([expect.objectContaining({ name: "Value" })]);
    expect(lines()).toEqual(["info Saved custom template: Pump", "info Saved custom template: Pump"]);
  });
});
