import { describe, expect, it, vi } from "vitest";
import { LOG_LIMIT } from "./shellSlice";
import { useAppStore } from "./useAppStore";
import { THEME_START_CASES } from "../test/themeCases";

const state = () => useAppStore.getState();

describe("the communication log", () => {
  it("stamps each line with the page's clock and keeps the order written", () => {
    vi.spyOn(Date, "now").mockReturnValueOnce(1000).mockReturnValueOnce(2000);
    state().addLog("info", "Connecting to 127.0.0.1:502…");
    state().addLog("rx", "Connected");
    expect(state().log).toEqual([
      { timestamp: 1000, direction: "info", message: "Connecting to 127.0.0.1:502…" },
      { timestamp: 2000, direction: "rx", message: "Connected" },
    ]);
  });

  it("drops the oldest line beyond 5000", () => {
    for (let i = 1; i <= LOG_LIMIT; i++) state().addLog("tx", `line ${i}`);
    expect(state().log).toHaveLength(5000);
    expect(state().log[0].message).toBe("line 1");

    state().addLog("error", "line 5001");
    expect(state().log).toHaveLength(5000);
    expect(state().log[0].message).toBe("line 2");
    expect(state().log[4999]).toMatchObject({ direction: "error", message: "line 5001" });

    state().addLog("info", "line 5002");
    expect(state().log.map((e) => e.message).slice(0, 2)).toEqual(["line 3", "line 4"]);
  });

  it("trims a list longer than the cap, set through setLog, at the next line", () => {
    const long = Array.from({ length: 6000 }, (_, i) => ({ timestamp: i, direction: "info" as const, message: `m${i}` }));
    state().setLog(long);
    expect(state().log).toHaveLength(6000);
    state().addLog("info", "newest");
    expect(state().log).toHaveLength(5000);
    expect(state().log[0].message).toBe("m1001");
    expect(state().log[4999].message).toBe("newest");
  });

  it.each<[string, (message: string) => void]>([
    ["addLog", (m) => state().addLog("error", m)],
    ["addLogLines", (m) => state().addLogLines("rx", [m])],
  ])("%s keeps a text from outside to one short line without control characters", (_, add) => {
    add("Read failed: \u001b[31mRED\r\nnext line");
    add(`Connection failed: ${"h".repeat(10_000_000)}`);
    const [escaped, huge] = state().log.map((e) => e.message);
    expect(escaped).toBe("Read failed: \\x1B[31mRED\\r\\nnext line");
    expect(huge.length).toBeLessThanOrEqual(501);
    expect(huge.endsWith("…")).toBe(true);
  });

  it("setLog replaces the list (Clear)", () => {
    state().addLog("info", "x");
    state().setLog([]);
    expect(state().log).toEqual([]);
  });
});

describe("setters", () => {
  // Every key the views own, by owner; the store holds exactly these.
  const KEYS = {
    frame: "mode theme leftWidth rightWidth tableHeight dragSide isMobile mobileTab bottomTab showInfo log",
    master: "editingTag transport tcpFormValues formKey useOneBased displayFormat endianness activeBlockTab",
    blocks: "blocks editingBlock newName newAddr newQty newType newArea",
    profiles: "connProfiles activeConnProfile profileDirty",
    serial:
      "serialPorts rtuPort rtuPortManual rtuBaud rtuDataBits rtuStopBits rtuParity rtuUnitId rtuTimeout rtuPollInterval " +
      "autoDetecting busScanning busScanResults showBusScanner busScanAddr busScanArea busScanStart busScanEnd",
    slave:
      "slaveRunning slavePort slaveRegCount slaveUnitId slavePollMs slaveRegs slaveTransport slaveRtuPort slaveRtuBaud " +
      "slaveRtuDataBits slaveRtuStopBits slaveRtuParity slaveRtuVirtualPort slaveVirtualPortPath slavePage lockedRegs",
    templates: "activeProfile simValues simRunning simSpeed customTemplates showCustomDialog customName customRegs loadedProfile",
    scanUpdates: "scanSubnet scanResults scanning updateAvailable updateProgress",
    trend: "trendSeries trendWindow",
  };

  it("holds every key, each with a setter named set + Key (the log with addLog and setLog)", () => {
    const s = state() as unknown as Record<string, unknown>;
    const expected = Object.values(KEYS).flatMap((k) => k.split(" ")).sort();
    const keys = Object.keys(s).filter((k) => typeof s[k] !== "function").sort();
    expect(keys).toEqual(expected);
    const withoutSetter = keys.filter((k) => k !== "log" && typeof s[`set${k[0].toUpperCase()}${k.slice(1)}`] !== "function");
    expect(withoutSetter).toEqual([]);
    expect([typeof s.addLog, typeof s.setLog]).toEqual(["function", "function"]);
  });

  it.each(["blocks", "slaveRegs", "connProfiles", "trendSeries"] as const)("%s also takes a function of the previous value", (key) => {
    const s = state() as unknown as Record<string, unknown>;
    const setter = s[`set${key[0].toUpperCase()}${key.slice(1)}`] as (v: unknown) => void;
    const before = s[key];
    const next = key === "trendSeries" ? new Map() : [];
    let seen: unknown;
    setter((prev: unknown) => {
      seen = prev;
      return next;
    });
    expect(seen).toBe(before);
    expect((state() as unknown as Record<string, unknown>)[key]).toBe(next);
  });

  it("a plain setter stores the value as given", () => {
    state().setTcpFormValues({ host: "10.0.0.1", port: 1502, unitId: 3, pollInterval: 250 });
    state().setMode("slave");
    state().setEditingTag(null);
    expect(state().tcpFormValues).toEqual({ host: "10.0.0.1", port: 1502, unitId: 3, pollInterval: 250 });
    expect(state().mode).toBe("slave");
  });

  it("toggleTheme switches between dark and light", () => {
    state().setTheme("dark");
    state().toggleTheme();
    expect(state().theme).toBe("light");
    state().toggleTheme();
    expect(state().theme).toBe("dark");
  });
});

describe("defaults", () => {
  it("starts every key at its default", () => {
    const s = state();
    expect({
      mode: s.mode,
      leftWidth: s.leftWidth,
      rightWidth: s.rightWidth,
      tableHeight: s.tableHeight,
      dragSide: s.dragSide,
      mobileTab: s.mobileTab,
      bottomTab: s.bottomTab,
      showInfo: s.showInfo,
      editingTag: s.editingTag,
      log: s.log,
      transport: s.transport,
      tcpFormValues: s.tcpFormValues,
      formKey: s.formKey,
      useOneBased: s.useOneBased,
      displayFormat: s.displayFormat,
      endianness: s.endianness,
      activeConnProfile: s.activeConnProfile,
      profileDirty: s.profileDirty,
      activeBlockTab: s.activeBlockTab,
      editor: [s.editingBlock, s.newName, s.newAddr, s.newQty, s.newType, s.newArea],
    }).toEqual({
      mode: "master",
      leftWidth: 260,
      rightWidth: 220,
      tableHeight: 300,
      dragSide: null,
      mobileTab: "connect",
      bottomTab: "log",
      showInfo: false,
      editingTag: null,
      log: [],
      transport: "tcp",
      tcpFormValues: { host: "127.0.0.1", port: 502, unitId: 1, pollInterval: 1000 },
      formKey: 0,
      useOneBased: false,
      displayFormat: "dec",
      endianness: "big",
      activeConnProfile: null,
      profileDirty: false,
      activeBlockTab: 0,
      editor: [null, "", "", "", "uint16", "holding"],
    });
    expect(s.blocks.map((b) => [b.name, b.address, b.quantity, b.type, b.area])).toEqual([
      ["Voltage", 2999, 3, "float32", "holding"],
      ["Current", 3005, 3, "float32", "holding"],
      ["Power", 3011, 3, "float32", "holding"],
      ["Power Quality", 3017, 4, "float32", "holding"],
      ["Temperature", 3025, 1, "float32", "holding"],
      ["Energy", 3027, 4, "float32", "holding"],
    ]);
    expect(Object.keys(s.blocks[0])).toEqual(["name", "address", "quantity", "type", "area"]);
  });

  it("starts the serial, slave, template, scan and trend keys at their defaults", () => {
    const s = state();
    expect([s.serialPorts, s.rtuPort, s.rtuPortManual, s.rtuBaud, s.rtuDataBits, s.rtuStopBits, s.rtuParity, s.rtuUnitId]).toEqual([
      [], "", false, 9600, 8, 1, "none", 1,
    ]);
    expect([s.rtuTimeout, s.rtuPollInterval, s.autoDetecting, s.busScanning, s.busScanResults, s.showBusScanner]).toEqual([
      5000, 1000, false, false, [], false,
    ]);
    expect([s.busScanAddr, s.busScanArea, s.busScanStart, s.busScanEnd]).toEqual([0, "holding", 1, 247]);
    expect([s.slaveRunning, s.slavePort, s.slaveRegCount, s.slaveUnitId, s.slavePollMs, s.slaveRegs, s.slaveTransport]).toEqual([
      false, 5020, 100, 1, 500, [], "tcp",
    ]);
    expect([s.slaveRtuPort, s.slaveRtuBaud, s.slaveRtuDataBits, s.slaveRtuStopBits, s.slaveRtuParity]).toEqual(["", 9600, 8, 1, "none"]);
    expect([s.slaveRtuVirtualPort, s.slaveVirtualPortPath, s.slavePage, [...s.lockedRegs]]).toEqual([false, "", 0, []]);
    expect([s.activeProfile, s.simValues, s.simRunning, s.simSpeed, s.customTemplates, s.showCustomDialog, s.customName]).toEqual([
      null, [], false, 1000, [], false, "",
    ]);
    expect(s.customRegs).toEqual([
      { name: "Value", unit: "", description: "", initial: 0, min: 0, max: 65535, drift: 1, isCounter: false, counterRate: 0 },
    ]);
    expect([s.scanSubnet, s.scanResults, s.scanning, s.updateAvailable, s.updateProgress]).toEqual(["", [], false, null, null]);
    expect([s.trendSeries.size, s.trendWindow]).toEqual([0, 60]);
  });
});

/** A fresh store, created as at page load with the given local storage, window width and desktop preference. */
async function freshStore(stored: Record<string, string>, opts: { width?: number; prefersLight?: boolean } = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  vi.stubGlobal("innerWidth", opts.width ?? 1280);
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: q === "(prefers-color-scheme: light)" && !!opts.prefersLight, media: q }));
  vi.resetModules();
  const { useAppStore: store } = await import("./useAppStore");
  vi.unstubAllGlobals();
  return store.getState();
}

describe("created from local storage", () => {
  it.each(THEME_START_CASES)("stored theme %j with a light desktop %s starts as %s", async (stored, prefersLight, theme) => {
    const s = await freshStore(stored === undefined ? {} : { "quorvane-theme": stored }, { prefersLight });
    expect(s.theme).toBe(theme);
  });

  it.each([
    ["valid", '[{"name":"Plant A"},{"name":"Plant B"}]', ["Plant A", "Plant B"]],
    ["missing", null, []],
    ["unparsable", "[{", []],
    ["not a list", '{"name":"Plant A"}', []],
    ["a list with non-records", '[null, 5, "x", [1], {"name":"Plant A"}]', ["Plant A"]],
  ])("connection profiles: %s", async (_, text, names) => {
    const s = await freshStore(text === null ? {} : { "quorvane-conn-profiles": text });
    expect(s.connProfiles.map((p) => p.name)).toEqual(names);
  });

  it.each([
    [
      "valid",
      '[{"id":"custom-1","manufacturer":"Custom","model":"Pump","description":"","baseAddress":0,"registers":[]}]',
      ["custom-1"],
    ],
    ["not of the simulation's shape", '[{"id":"custom-1","model":"Pump"}]', []],
    ["unparsable", "not json", []],
    ["null", "null", []],
  ])("custom templates: %s", async (_, text, ids) => {
    const s = await freshStore({ "quorvane-custom-templates": text });
    expect(s.customTemplates.map((t) => t.id)).toEqual(ids);
  });

  it.each([
    [767, true],
    [768, false],
  ])("a window %i wide starts narrow: %s", async (width, isMobile) => {
    const s = await freshStore({}, { width });
    expect(s.isMobile).toBe(isMobile);
  });
});
