import { act, configure, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";
import type { ReadBlock } from "../types/blocks";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });

// Whole-page tests with many typed keys: room for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

let bridge: ReturnType<typeof installFakeBridge>;
let reply: unknown[];
let writeReply: () => unknown;
beforeEach(() => {
  reply = [];
  writeReply = () => null;
  Object.defineProperty(window, "innerWidth", { value: 1280, configurable: true, writable: true });
  bridge = installFakeBridge({
    "plugin:window|current_monitor": () => null,
    connect: () => null,
    disconnect: () => null,
    read_tags: () => reply,
    write_tag: () => writeReply(),
  });
});
afterEach(() => bridge.remove());

const log = () => useAppStore.getState().log.map((l) => `${l.direction} ${l.message}`);
const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const panel = () => within(screen.getByRole("complementary", { name: "Connection panel" }));

async function connectWith(user: ReturnType<typeof userEvent.setup>, edits: Record<string, string> = {}) {
  for (const [label, text] of Object.entries(edits)) {
    await user.clear(panel().getByLabelText(label));
    if (text) await user.type(panel().getByLabelText(label), text);
  }
  await user.click(panel().getByRole("button", { name: "Connect" }));
  await waitFor(() => expect(panel().getByRole("button", { name: "Disconnect" })).toBeInTheDocument());
}

describe("connecting", () => {
  it("sends the form and word order, logs the lines, polls the default blocks", async () => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("button", { name: "CD AB" }));
    await connectWith(user, { "IP Address": "127.0.0.9", Port: "1502", "Unit ID": "7", "Poll Interval (ms)": "" });
    const [args] = calls("connect");
    expect(JSON.stringify(args)).toBe(
      JSON.stringify({ config: { host: "127.0.0.9", port: 1502, unit_id: 7, timeout_ms: 5000, poll_interval_ms: 1000, endianness: "little" } }),
    );
    await waitFor(() => expect(calls("read_tags").length).toBeGreaterThan(0));
    expect((calls("read_tags")[0].tags as unknown[]).length).toBe(18);
    // The first read's reply writes the root's poll line after the connect's lines.
    await waitFor(() => expect(log()).toHaveLength(4));
    expect(log().slice(0, 3)).toEqual(["info Connecting to 127.0.0.9:1502…", "rx Connected", "info Polling 18 registers (6 blocks) every 1000ms"]);
    expect(log()[3]).toMatch(/^rx Poll #1: Voltage_2999…Energy_3033 \(18 regs\) \(\d+ms\)$/);
    expect(panel().getByLabelText("Port")).toBeDisabled();
    expect(panel().getByRole("combobox", { name: "Connection profile" })).toBeDisabled();

    await user.click(panel().getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(log().at(-1)).toBe("info Disconnected"));
    expect(panel().getByLabelText("Port")).toBeEnabled();
  });

  it("writes a refused connect's text once to the log and to the status bar", async () => {
    bridge.remove();
    bridge = installFakeBridge({ "plugin:window|current_monitor": () => null, connect: () => Promise.reject("Connection failed: Connection refused (os error 111)") });
    const user = userEvent.setup();
    render(<App />);
    await user.click(panel().getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent("Connection failed: Connection refused (os error 111)"));
    await user.click(panel().getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(log().filter((l) => l.startsWith("error"))).toHaveLength(2));
    expect(log()).toEqual([
      "info Connecting to 127.0.0.1:502…",
      "error Connection failed: Connection refused (os error 111)",
      "info Connecting to 127.0.0.1:502…",
      "error Connection failed: Connection refused (os error 111)",
    ]);
  });
});

describe("the value table and the write dialog", () => {
  beforeEach(() => {
    useAppStore.setState({ blocks: [block({ name: "Coil", area: "coil", quantity: 2 }), block({ name: "Temp", address: 3025, type: "float32" })] });
    reply = [{ Float64: 1 }, { Float64: 0 }, { Float64: 23.5 }];
  });

  it("shows block tabs, ON/OFF badges and the formatted value", async () => {
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user);
    const tabs = within(screen.getByRole("tablist", { name: "Read blocks" }));
    expect(tabs.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Coil0", "Temp3025"]);
    await waitFor(() => expect(screen.getByRole("cell", { name: "ON" })).toBeInTheDocument());
    expect(screen.getByRole("cell", { name: "OFF" })).toBeInTheDocument();
    await user.click(tabs.getByRole("tab", { name: "Temp3025" }));
    const cells = () => within(screen.getByRole("row", { name: /Temp_3025/ })).getAllByRole("cell").map((c) => c.textContent);
    expect(cells()).toEqual(["Temp_3025", "3025", "0x0017", "float32", "23.50", "Add"]);
    await user.click(screen.getByRole("button", { name: "hex" }));
    await user.click(screen.getByRole("checkbox", { name: "1-based addr" }));
    expect(cells()).toEqual(["Temp_3025", "43026", "0x0017", "float32", "0x00000017", "Add"]);
  });

  it("writes a coil row back as it stands when Write is pressed at once, logs it, and reads again", async () => {
    const user = userEvent.setup();
    render(<App />);
    // No timer read comes in between: the second read is the one after the write.
    await connectWith(user, { "Poll Interval (ms)": "600000" });
    await waitFor(() => expect(calls("read_tags")).toHaveLength(1));
    await user.click(await screen.findByRole("cell", { name: "Coil_000" }));
    const dialog = within(await screen.findByRole("dialog", { name: "Write Value" }));
    expect(dialog.getByRole("combobox", { name: "Type" })).toHaveValue("bool");
    // The coil is ON: True starts chosen, so Write unchanged does not switch it off.
    expect(dialog.getByRole("button", { name: "True" })).toHaveAttribute("aria-pressed", "true");
    expect(dialog.getByRole("button", { name: "False" })).toHaveAttribute("aria-pressed", "false");
    await user.click(dialog.getByRole("button", { name: "Write" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(calls("write_tag")).toEqual([
      { tag: { name: "Coil_000", address: 0, quantity: 1, area: "coil", register_area: "coil", type: "uint16", scale: 1 }, value: 1 },
    ]);
    // The read after the write; on a slow run the poll timer may have read in between as well.
    await waitFor(() => expect(calls("read_tags").length).toBeGreaterThanOrEqual(2));
    expect(log()).toContain("tx Write true (bool) to Coil_000");
  });

  it("sends a text that is no number as null, shows the refusal and still reads again", async () => {
    writeReply = () => Promise.reject("invalid args `value` for command `write_tag`: invalid type: null, expected f64");
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "600000" });
    await user.click(screen.getByRole("tab", { name: "Temp3025" }));
    await user.click(await screen.findByRole("cell", { name: "Temp_3025" }));
    const dialog = within(await screen.findByRole("dialog", { name: "Write Value" }));
    const field = dialog.getByRole("textbox");
    expect(field).toHaveFocus();
    expect(dialog.getByRole("combobox", { name: "Type" })).toHaveValue("float32");
    await user.clear(field);
    expect(dialog.getByRole("button", { name: "Write" })).toBeDisabled();
    await user.type(field, "abc{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    expect(calls("write_tag")[0]).toEqual({ tag: expect.objectContaining({ name: "Temp_3025", type: "float32" }), value: null });
    expect(log()).toContain("tx Write abc (float32) to Temp_3025");
    expect(log()).toContain("error invalid args `value` for command `write_tag`: invalid type: null, expected f64");
    await waitFor(() => expect(calls("read_tags")).toHaveLength(2));
  });

  it("cancels from the backdrop and from Cancel without writing", async () => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(screen.getByRole("cell", { name: "Coil_001" }));
    await user.click((await screen.findByRole("dialog")).parentElement!);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    await user.click(screen.getByRole("cell", { name: "Coil_001" }));
    await user.click(await screen.findByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(calls("write_tag")).toEqual([]);
  });
});

describe("the write dialog's start and keys", () => {
  it.each<[string, ReadBlock["type"], number, string]>([
    ["a float32 shown rounded", "float32", Math.fround(12345.5), "12345.5"],
    ["a negative float32", "float32", Math.fround(-273.15), "-273.15"],
    ["a negative int16", "int16", -500, "-500"],
    ["an int32", "int32", -70000, "-70000"],
    ["a float64", "float64", 0.1, "0.1"],
  ])("starts with the exact value of %s in every display format, and Write unchanged sends it", async (_, type, value, text) => {
    useAppStore.setState({ blocks: [block({ name: "T", type })] });
    reply = [{ Float64: value }];
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "600000" });
    for (const format of ["dec", "hex", "bin"]) {
      await user.click(screen.getByRole("button", { name: format }));
      await user.click(await screen.findByRole("cell", { name: "T_000" }));
      const dialog = within(await screen.findByRole("dialog", { name: "Write Value" }));
      expect(dialog.getByRole("textbox")).toHaveValue(text);
      await user.click(dialog.getByRole("button", { name: "Write" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).not.toBeInTheDocument());
    }
    // The device stores a float32 of the number sent: the same one it holds.
    const stored = calls("write_tag").map((c) => (type === "float32" ? Math.fround(c.value as number) : c.value));
    expect(stored).toEqual([value, value, value]);
  });

  it("closes on Escape and gives the focus back to the row; Tab stays inside", async () => {
    useAppStore.setState({ blocks: [block({ name: "T", quantity: 3 })] });
    const user = userEvent.setup();
    render(<App />);
    const row = screen.getByRole("row", { name: /T_001/ });
    row.focus();
    await user.keyboard("{Enter}");
    const dialog = await screen.findByRole("dialog", { name: "Write Value" });
    expect(within(dialog).getByRole("textbox")).toHaveFocus();
    for (let i = 0; i < 6; i++) {
      await user.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    await user.tab({ shift: true });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(row).toHaveFocus();
    expect(calls("write_tag")).toEqual([]);
  });
});

describe("connection profiles", () => {
  const stored = () => JSON.parse(localStorage.getItem("quorvane-conn-profiles") ?? "null");
  const chip = () => screen.getByRole("status");

  it("saves, marks changes, saves them at the end of the list, reverts and deletes", async () => {
    const user = userEvent.setup();
    render(<App />);
    const saveAs = async (name: string) => {
      await user.click(panel().getByRole("button", { name: "Save as Profile..." }));
      await user.type(panel().getByPlaceholderText("Profile name..."), name);
      await user.click(panel().getByRole("button", { name: "Save" }));
    };
    await saveAs("  Plant A ");
    expect(chip()).toHaveTextContent("Plant ASaved");
    await user.click(panel().getByRole("button", { name: "Save as New" }));
    await saveAs("Plant B");
    expect(stored().map((p: { name: string }) => p.name)).toEqual(["Plant A", "Plant B"]);

    await user.selectOptions(panel().getByRole("combobox", { name: "Connection profile" }), "Plant A");
    await user.clear(panel().getByLabelText("Poll Interval (ms)"));
    await user.type(panel().getByLabelText("Poll Interval (ms)"), "250");
    expect(chip()).toHaveTextContent("Plant AModified");
    await user.click(panel().getByRole("button", { name: "Save" }));
    expect(chip()).toHaveTextContent("Plant ASaved");
    expect(stored().map((p: { name: string; tcp: { pollInterval: number } }) => [p.name, p.tcp.pollInterval])).toEqual([
      ["Plant B", 1000],
      ["Plant A", 250],
    ]);
    expect(within(panel().getByRole("combobox", { name: "Connection profile" })).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "-- NEW --",
      "Plant B",
      "Plant A",
    ]);

    act(() => useAppStore.getState().setBlocks((l) => l.map((b, i) => (i === 0 ? { ...b, quantity: 5 } : b))));
    expect(chip()).toHaveTextContent("Modified");
    await user.click(panel().getByLabelText("Port"));
    await user.type(panel().getByLabelText("Port"), "0");
    await user.click(panel().getByRole("button", { name: "Revert" }));
    expect(chip()).toHaveTextContent("Saved");
    expect(useAppStore.getState().blocks[0].quantity).toBe(3);
    expect(panel().getByLabelText("Port")).toHaveValue(502);
    expect(panel().getByLabelText("Poll Interval (ms)")).toHaveValue(250);

    act(() => useAppStore.getState().setBlocks((l) => l.slice(1)));
    await user.click(panel().getByRole("button", { name: "Revert" }));
    await user.click(panel().getByRole("button", { name: "Delete" }));
    expect(stored().map((p: { name: string }) => p.name)).toEqual(["Plant B"]);
    expect(panel().getByRole("button", { name: "Save as Profile..." })).toBeInTheDocument();
    expect(panel().getByLabelText("Poll Interval (ms)")).toHaveValue(250);
  });

  it("refuses a blank or stored name, keeps the typed text after Escape, saves on Enter", async () => {
    useAppStore.setState({ connProfiles: [{ ...useAppStore.getState().connProfiles[0], name: "Plant A", transport: "tcp", tcp: { host: "h", port: 1, unitId: 1, pollInterval: 1 }, rtu: { port: "", baudRate: 9600, dataBits: 8, stopBits: 1, parity: "none", unitId: 1 }, blocks: [] }] });
    const user = userEvent.setup();
    render(<App />);
    await user.click(panel().getByRole("button", { name: "Save as Profile..." }));
    const field = panel().getByPlaceholderText("Profile name...");
    expect(field).toHaveFocus();
    await user.type(field, "   ");
    expect(panel().getByRole("button", { name: "Save" })).toBeDisabled();
    await user.clear(field);
    await user.type(field, "Plant A{Enter}");
    expect(panel().getByRole("button", { name: "Save" })).toBeDisabled();
    await user.type(field, "{Escape}");
    expect(panel().queryByPlaceholderText("Profile name...")).not.toBeInTheDocument();
    await user.click(panel().getByRole("button", { name: "Save as Profile..." }));
    await user.type(panel().getByPlaceholderText("Profile name..."), "2{Enter}");
    expect(useAppStore.getState().connProfiles.map((p) => p.name)).toEqual(["Plant A", "Plant A2"]);
    expect(chip()).toHaveTextContent("Plant A2Saved");
  });

  it("choosing -- NEW -- only leaves the profile; the form and the blocks stay", async () => {
    const user = userEvent.setup();
    render(<App />);
    await user.click(panel().getByRole("button", { name: "Save as Profile..." }));
    await user.type(panel().getByPlaceholderText("Profile name..."), "P{Enter}");
    await user.clear(panel().getByLabelText("Port"));
    await user.type(panel().getByLabelText("Port"), "1502");
    await user.selectOptions(panel().getByRole("combobox", { name: "Connection profile" }), "-- NEW --");
    expect(screen.queryByRole("status")).not.toBeInTheDocument();
    expect(panel().getByLabelText("Port")).toHaveValue(1502);
    expect(useAppStore.getState().profileDirty).toBe(false);
  });
});
