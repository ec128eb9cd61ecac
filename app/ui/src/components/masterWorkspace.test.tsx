import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";
import { fakeLayout } from "../test/fakeLayout";
import type { ReadBlock } from "../types/blocks";
import { DOUBLE_CLICK_MS } from "./DataTable";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });

// Whole-page tests with many typed keys: room for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

let bridge: ReturnType<typeof installFakeBridge>;
let reply: unknown[];
/** The answer of "read_tags": by default the reply above; a test may fail it. */
let readReply: () => unknown;
let writeReply: () => unknown;
// A communication log tall enough to draw every line of these tests.
let layout: ReturnType<typeof fakeLayout>;
beforeEach(() => {
  reply = [];
  readReply = () => reply;
  writeReply = () => null;
  Object.defineProperty(window, "innerWidth", { value: 1280, configurable: true, writable: true });
  layout = fakeLayout({ scroller: '[role="log"]', viewport: 4000 });
  bridge = installFakeBridge({
    "plugin:window|current_monitor": () => null,
    connect: () => null,
    disconnect: () => null,
    read_tags: () => readReply(),
    write_tag: () => writeReply(),
  });
});
afterEach(() => {
  bridge.remove();
  layout.undo();
  vi.useRealTimers();
});

const KINDS: Record<string, string> = { TX: "tx", RX: "rx", "──": "info", "✗": "error" };
/** The lines of the communication log as it shows them: the kind (by its label) and the message. */
const log = () =>
  [...(screen.queryByRole("log")?.querySelectorAll(".comm-log__line") ?? [])].map(
    (l) => `${KINDS[l.querySelector(".comm-log__kind")!.textContent!]} ${l.querySelector(".comm-log__msg")!.textContent}`,
  );
const errorLines = () => log().filter((l) => l.startsWith("error "));
const statusBar = () => screen.getByRole("contentinfo");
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

describe("failures the device reports", () => {
  const TIMEOUT = "Timeout: no reply within 5 s (holding registers 0..1)";
  const good = [{ Float64: 7 }, { Float64: 8 }, { Float64: 9 }];
  beforeEach(() => {
    useAppStore.setState({ blocks: [block({ name: "A", quantity: 2 }), block({ name: "X", address: 50 })] });
    reply = good;
  });
  const reads = () => calls("read_tags").length;
  /** Waits until the page has sent `n` more reads (each answered) than when it was called. */
  const morePolls = async (n: number) => {
    const from = reads();
    await waitFor(() => expect(reads()).toBeGreaterThanOrEqual(from + n));
  };
  const polls = () => /([\d,]+) polls/.exec(statusBar().textContent ?? "")?.[1];
  const valueCell = (name: string) => within(screen.getByRole("row", { name: new RegExp(name) })).getAllByRole("cell")[4];

  it("a poll that read nothing is no poll: its text shows once for the run, and the values are marked not live until a poll succeeds", async () => {
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "20" });
    await waitFor(() => expect(log().some((l) => l.startsWith("rx Poll #1:"))).toBe(true));
    await waitFor(() => expect(polls()).toBeDefined());

    readReply = () => Promise.reject(TIMEOUT);
    await morePolls(1);
    const count = polls();
    await morePolls(4);
    expect(within(statusBar()).getByRole("alert")).toHaveTextContent(TIMEOUT);
    expect(statusBar()).toHaveTextContent(/^Connected/);
    expect(polls()).toBe(count);
    expect(errorLines()).toEqual([`error ${TIMEOUT}`]);
    const pollLines = log().filter((l) => l.startsWith("rx Poll #"));
    expect(pollLines.at(-1)).toMatch(new RegExp(`^rx Poll #${count}:`));
    // The last good values stay in view, marked as not live.
    expect(screen.getByRole("status")).toHaveTextContent(/^Not live: the last poll failed\. The values shown were read at \d\d:\d\d:\d\d\.$/);
    await user.click(screen.getByRole("tab", { name: "A0" }));
    expect(valueCell("A_000")).toHaveTextContent("7");
    expect(within(valueCell("A_000")).getByText("7")).toHaveClass("value-table__stale");

    reply = [{ Float64: 17 }, { Float64: 8 }, { Float64: 9 }];
    readReply = () => reply;
    await waitFor(() => expect(valueCell("A_000")).toHaveTextContent("17"));
    expect(screen.queryByText(/^Not live/)).not.toBeInTheDocument();
    expect(within(statusBar()).queryByRole("alert")).not.toBeInTheDocument();
    expect(log().filter((l) => l.startsWith("rx Poll #")).length).toBeGreaterThan(pollLines.length);

    // A new run of failures is a new error line.
    readReply = () => Promise.reject(TIMEOUT);
    await waitFor(() => expect(errorLines()).toHaveLength(2));
    await morePolls(3);
    expect(errorLines()).toHaveLength(2);
  });

  it("marks a block that failed in a poll that read others on its tab and on its rows, with the cause", async () => {
    reply = [{ Float64: 7 }, { Float64: 8 }, { Float64: null, error: "IllegalDataAddress" }];
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "600000" });
    await waitFor(() => expect(log().some((l) => /^rx Poll #1: A_000…X_050 \(3 regs\)/.test(l))).toBe(true));
    expect(screen.getByRole("tab", { name: "X50" })).toHaveAttribute("title", "Not read: IllegalDataAddress");
    expect(screen.getByRole("tab", { name: "A0" })).not.toHaveAttribute("title");
    await user.click(screen.getByRole("tab", { name: "X50" }));
    expect(valueCell("X_050")).toHaveTextContent("IllegalDataAddress");
    expect(within(valueCell("X_050")).getByTitle("IllegalDataAddress")).toBeInTheDocument();
    // The poll itself succeeded: no error, still connected, and the values read are live.
    expect(within(statusBar()).queryByRole("alert")).not.toBeInTheDocument();
    expect(statusBar()).toHaveTextContent(/^Connected\d+ms1 polls$/);
    expect(errorLines()).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["the back end's lost connection", "Connection lost: Connection reset by peer", "Connection lost: Connection reset by peer"],
    ["no connection left behind the page's back", "Not connected", "Connection lost: Not connected"],
  ])("%s is said to be lost, ends the polling and offers Connect again", async (_, rejection, shown) => {
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "20" });
    await waitFor(() => expect(valueCell("A_000")).toHaveTextContent("7"));
    readReply = () => Promise.reject(rejection);
    await waitFor(() => expect(panel().getByRole("button", { name: "Connect" })).toBeInTheDocument());
    expect(statusBar()).toHaveTextContent(/^Disconnected/);
    expect(within(statusBar()).getByRole("alert")).toHaveTextContent(shown);
    expect(errorLines()).toEqual([`error ${shown}`]);
    expect(valueCell("A_000")).toHaveTextContent("—");
    expect(screen.queryByRole("button", { name: "Disconnect" })).not.toBeInTheDocument();
    expect(panel().getByLabelText("Port")).toBeEnabled();

    readReply = () => reply;
    await connectWith(user);
    await waitFor(() => expect(valueCell("A_000")).toHaveTextContent("7"));
    expect(within(statusBar()).queryByRole("alert")).not.toBeInTheDocument();
  });

  it("keeps texts from outside to one short line in the status bar and the log, and shows a device's control bytes visibly", async () => {
    // ESC [31m and CR LF in a device's string registers; a rejection of 100,000 characters with an escape.
    useAppStore.setState({ blocks: [block({ name: "Label", quantity: 4, type: "string" })] });
    reply = [0x1b5b, 0x3331, 0x6d41, 0x0d0a].map((w) => ({ Float64: w }));
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "20" });
    await waitFor(() => expect(valueCell("Label")).toHaveTextContent("\\x1B[31mA\\r\\n"));
    await waitFor(() => expect(log().some((l) => /^rx Poll #1: Label=\\x1B\[31mA\\r\\n \(\d+ms\)$/.test(l))).toBe(true));

    const huge = "Read failed: \u001b[31m" + "x\r\n".repeat(33_000);
    readReply = () => Promise.reject(huge);
    await waitFor(() => expect(errorLines()).toHaveLength(1));
    const [line] = errorLines();
    expect(line.startsWith("error Read failed: \\x1B[31mx\\r\\nx")).toBe(true);
    expect(line.length).toBeLessThan(520);
    expect(line.endsWith("…")).toBe(true);
    const alert = within(statusBar()).getByRole("alert");
    expect(alert.textContent).toBe(line.slice("error ".length));
    expect([...alert.textContent!].some((c) => c.charCodeAt(0) < 0x20)).toBe(false);
  });

  it("writes no poll line in slave mode while the master goes on polling", async () => {
    const user = userEvent.setup();
    render(<App />);
    await connectWith(user, { "Poll Interval (ms)": "20" });
    await waitFor(() => expect(log().some((l) => l.startsWith("rx Poll #"))).toBe(true));
    // Each mode's panel has its own switch.
    const mode = () => within(screen.getByRole("group", { name: "Mode" }));
    await user.click(mode().getByRole("button", { name: /^Slave/ }));
    const before = log().filter((l) => l.startsWith("rx Poll #")).length;
    await morePolls(5);
    await user.click(mode().getByRole("button", { name: "Master" }));
    await waitFor(() => expect(log().filter((l) => l.startsWith("rx Poll #")).length).toBeGreaterThan(before));
    // The polls made in slave mode were counted, not logged: the line numbers jump over them.
    const numbers = log()
      .filter((l) => l.startsWith("rx Poll #"))
      .map((l) => Number(/#(\d+)/.exec(l)![1]));
    expect(numbers[before] - numbers[before - 1]).toBeGreaterThanOrEqual(5);
  });
});

describe("Cancel connection", () => {
  it("forgets the attempt, tells the back end, and the next Connect goes at once; the late outcome leaves no trace", async () => {
    let late!: (e: unknown) => void;
    let first = true;
    bridge.remove();
    bridge = installFakeBridge({
      "plugin:window|current_monitor": () => null,
      connect: () => {
        if (!first) return null;
        first = false;
        return new Promise((_, fail) => (late = fail));
      },
      disconnect: () => null,
      read_tags: () => [{ Float64: 5 }],
    });
    useAppStore.setState({ blocks: [block({ name: "T" })] });
    const user = userEvent.setup();
    render(<App />);
    await user.click(panel().getByRole("button", { name: "Connect" }));
    await user.click(await panel().findByRole("button", { name: "Cancel connection" }));
    expect(statusBar()).toHaveTextContent(/^Disconnected/);
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c === "connect" || c === "disconnect")).toEqual(["connect", "disconnect"]);
    await connectWith(user, { "Poll Interval (ms)": "600000" });
    await waitFor(() => expect(log().some((l) => l.startsWith("rx Poll #1: T_000=5"))).toBe(true));

    await act(async () => late("Connect abandoned: a newer connect or a disconnect came first"));
    expect(statusBar()).toHaveTextContent(/^Connected/);
    expect(within(statusBar()).queryByRole("alert")).not.toBeInTheDocument();
    expect(log().filter((l) => !l.startsWith("rx Poll #"))).toEqual([
      "info Connecting to 127.0.0.1:502…",
      "info Connection cancelled",
      "info Connecting to 127.0.0.1:502…",
      "rx Connected",
      "info Polling 1 registers (1 blocks) every 600000ms",
    ]);
  });
});

describe("read-only rows", () => {
  beforeEach(() => {
    useAppStore.setState({
      blocks: [block({ name: "Door", address: 7, area: "discrete" }), block({ name: "Flow", address: 16, area: "input", type: "int16" }), block({ name: "Relay", area: "coil" })],
    });
  });

  it.each<[string, string, string]>([
    ["a discrete input", "Door", "Read-only: a discrete input cannot be written"],
    ["an input register", "Flow", "Read-only: an input register cannot be written"],
  ])("%s opens no write dialog, by click or Enter, and says it is read-only", async (_, name, note) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<App />);
    fireEvent.click(screen.getByRole("tab", { name: new RegExp(`^${name}`) }));
    const row = screen.getByRole("row", { name: new RegExp(`${name}_0`) });
    expect(row).toHaveAccessibleDescription(note);
    expect(within(row).getAllByRole("cell")[4]).toHaveAttribute("title", `${note} · Double-click to copy`);
    fireEvent.click(within(row).getAllByRole("cell")[0], { detail: 1 });
    act(() => vi.advanceTimersByTime(DOUBLE_CLICK_MS + 1));
    row.focus();
    fireEvent.keyDown(row, { key: "Enter" });
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();

    // A coil row, beside them, still opens the dialog the same ways.
    fireEvent.click(screen.getByRole("tab", { name: /^Relay/ }));
    const coil = screen.getByRole("row", { name: /Relay_000/ });
    expect(coil).not.toHaveAccessibleDescription();
    fireEvent.click(within(coil).getAllByRole("cell")[0], { detail: 1 });
    act(() => vi.advanceTimersByTime(DOUBLE_CLICK_MS + 1));
    expect(screen.getByRole("dialog", { name: "Write Value" })).toBeInTheDocument();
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
    expect(screen.getByRole("listitem", { name: "Voltage" })).toHaveTextContent("3x float32");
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
    expect(within(panel().getByRole("combobox", { name: "Connection profile" })).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "-- NEW --",
      "Plant A",
      "Plant A2",
    ]);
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
  });
});
