import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { logCsv } from "../lib/commLogText";
import { shortTime } from "../lib/timeText";
import { useAppStore } from "../store/useAppStore";
import { captureDownloads } from "../test/captureDownloads";
import { fakeLayout } from "../test/fakeLayout";
import type { LogEntry, LogKind } from "../types/log";
import { CommLog } from "./CommLog";

const T0 = new Date(2025, 2, 14, 9, 26, 53, 0).getTime();
const kinds: LogKind[] = ["tx", "rx", "info", "error"];
/** n lines, kinds in turn, one second apart, messages "line {i}". */
const lines = (n: number): LogEntry[] => Array.from({ length: n }, (_, i) => ({ timestamp: T0 + i * 1000, direction: kinds[i % 4], message: `line ${i}` }));

const shownMessages = () => [...document.querySelectorAll(".comm-log__msg")].map((e) => e.textContent);
/** Scrolls the log to its top, as a user does, and lets it draw the lines there. */
function scrollToTop() {
  const body = screen.getByRole("log");
  act(() => {
    body.scrollTop = 0;
    fireEvent.scroll(body);
  });
}

// A log 300 px high with lines of 20 px: about 15 lines in view.
let layout: ReturnType<typeof fakeLayout>;
beforeEach(() => {
  layout = fakeLayout({ scroller: '[role="log"]' });
});
afterEach(() => {
  layout.undo();
  vi.restoreAllMocks();
});

// Hundreds of drawn lines make jsdom slow on a busy machine: these tests get more time than the default.
describe("CommLog", { timeout: 30_000 }, () => {
  it("shows the newest 500 of 600 lines below the count of hidden ones, drawing only those in view", async () => {
    render(<CommLog entries={lines(600)} onExport={vi.fn()} onClear={vi.fn()} />);
    // It follows the newest line (scrolling smoothly there); the lines out of view are not drawn.
    await waitFor(() => expect(shownMessages().at(-1)).toBe("line 599"));
    expect(shownMessages().length).toBeLessThan(50);
    scrollToTop();
    expect(screen.getByText("100 older entries hidden")).toBeInTheDocument();
    expect(shownMessages()[0]).toBe("line 100");
  });

  it.each<[string, string, string, string, boolean]>([
    ["TX shows tx lines only", "TX", "line 0", "line 596", false],
    ["RX shows rx lines only", "RX", "line 1", "line 597", false],
    ["Info shows info lines, not error lines", "Info", "line 2", "line 598", false],
    ["All shows every kind again, error lines included", "All", "line 100", "line 599", true],
  ])("%s", async (_, button, first, last, someHidden) => {
    const user = userEvent.setup();
    render(<CommLog entries={lines(600)} onExport={vi.fn()} onClear={vi.fn()} />);
    await user.click(screen.getByRole("button", { name: "TX" }));
    await user.click(screen.getByRole("button", { name: button }));
    expect(screen.getByRole("button", { name: button })).toHaveAttribute("aria-pressed", "true");
    const kind = { TX: "tx", RX: "rx", Info: "info" }[button];
    const drawn = () => shownMessages().map((m) => Number(m!.slice(5)));
    expect(drawn().every((i) => !kind || kinds[i % 4] === kind)).toBe(true);
    await waitFor(() => expect(shownMessages().at(-1)).toBe(last));
    scrollToTop();
    expect(shownMessages()[0]).toBe(first);
    // 150 of each kind: nothing is hidden under a single filter.
    expect(screen.queryByText(/older entries hidden/) !== null).toBe(someHidden);
  });

  it("shows the line's kind label and short time", () => {
    render(<CommLog entries={lines(4)} onExport={vi.fn()} onClear={vi.fn()} />);
    const rows = [...document.querySelectorAll(".comm-log__line")];
    expect(rows.map((r) => r.textContent)).toEqual([
      `${shortTime(T0)}TXline 0`,
      `${shortTime(T0 + 1000)}RXline 1`,
      `${shortTime(T0 + 2000)}──line 2`,
      `${shortTime(T0 + 3000)}✗line 3`,
    ]);
    expect(rows[0]).toHaveAttribute("title", "Click to copy");
  });

  it.each<[string, LogEntry[], string]>([
    ["an empty log invites", [], "Communication log will appear here"],
    ["a filter that leaves nothing says so", [{ timestamp: T0, direction: "error", message: "x" }], "No matching entries"],
  ])("%s", async (_, entries, text) => {
    const user = userEvent.setup();
    render(<CommLog entries={entries} onExport={vi.fn()} onClear={vi.fn()} />);
    if (entries.length) await user.click(screen.getByRole("button", { name: "RX" }));
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it("offers Clear and Export only while there are lines; Clear calls onClear", async () => {
    const user = userEvent.setup();
    const onClear = vi.fn();
    const { rerender } = render(<CommLog entries={[]} onExport={vi.fn()} onClear={onClear} />);
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    rerender(<CommLog entries={lines(1)} onExport={vi.fn()} onClear={onClear} />);
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(onClear).toHaveBeenCalledOnce();
  });

  it("a click copies the line and marks it Copied for 800 ms", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
      render(<CommLog entries={lines(3)} onExport={vi.fn()} onClear={vi.fn()} />);
      await user.click(screen.getByText("line 1"));
      expect(await navigator.clipboard.readText()).toBe(`${shortTime(T0 + 1000)} RX line 1`);
      const row = screen.getByText("line 1").closest(".comm-log__line") as HTMLElement;
      expect(within(row).getByText("Copied")).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(801));
      expect(screen.queryByText("Copied")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows no Copied mark when the clipboard refuses the text", async () => {
    const user = userEvent.setup();
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new Error("denied"));
    render(<CommLog entries={lines(1)} onExport={vi.fn()} onClear={vi.fn()} />);
    await user.click(screen.getByText("line 0"));
    expect(screen.queryByText("Copied")).toBeNull();
  });

  it("Copy All copies every filtered line, not only the 500 shown, and says so", async () => {
    const user = userEvent.setup();
    const all = lines(600);
    render(<CommLog entries={all} onExport={vi.fn()} onClear={vi.fn()} />);
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Copy All to Clipboard" }));
    const copied = (await navigator.clipboard.readText()).split("\n");
    expect([copied.length, copied[0], copied[599]]).toEqual([600, `${shortTime(T0)} TX line 0`, `${shortTime(T0 + 599_000)} ✗ line 599`]);
    expect(screen.getByRole("status")).toHaveTextContent("Copied to clipboard");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("Export to CSV downloads every filtered line under a UTC-stamped name and reports the file", async () => {
    const user = userEvent.setup();
    const downloads = captureDownloads();
    const onExport = vi.fn();
    const all = [...lines(599), { timestamp: T0, direction: "tx" as const, message: 'Write "1, 2"\nnext' }];
    render(<CommLog entries={all} onExport={onExport} onClear={vi.fn()} />);
    await user.click(screen.getByRole("button", { name: "TX" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Export to CSV" }));
    const [file] = downloads.files;
    expect(file.name).toMatch(/^modbus-log-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
    expect(file.blob.type).toBe("text/csv");
    expect(await downloads.text(0)).toBe(logCsv(all.filter((e) => e.direction === "tx")));
    expect(await downloads.text(0)).toContain('"Write ""1, 2""\nnext"');
    expect(onExport).toHaveBeenCalledWith(file.name);
    expect(screen.getByRole("status")).toHaveTextContent(`Saved: ~/Downloads/${file.name}`);
  });

  it("a press outside the menu closes it", async () => {
    const user = userEvent.setup();
    render(<CommLog entries={lines(1)} onExport={vi.fn()} onClear={vi.fn()} />);
    await user.click(screen.getByRole("button", { name: "Export" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  describe("follows new lines", () => {
    it("scrolls when the count grows, and also once the store is full and the count stays", async () => {
      const full = lines(5000);
      const { rerender } = render(<CommLog entries={full} onExport={vi.fn()} onClear={vi.fn()} />);
      scrollToTop();
      expect(shownMessages().at(-1)).not.toBe("line 4999");
      const before = layout.state.scrolls;
      // A full log: the oldest goes as the newest comes, the count stays 5000.
      rerender(<CommLog entries={[...full.slice(1), { timestamp: T0, direction: "rx", message: "newest" }]} onExport={vi.fn()} onClear={vi.fn()} />);
      expect(layout.state.scrolls).toBeGreaterThan(before);
      await waitFor(() => expect(shownMessages().at(-1)).toBe("newest"));
    });
  });
});

describe("the root's log lines", () => {
  it("the root writes Log exported to {file} after an export and empties the log on Clear", async () => {
    const { App } = await import("../App");
    const user = userEvent.setup();
    captureDownloads();
    useAppStore.setState({ isMobile: false, log: lines(3) });
    render(<App />);
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Export to CSV" }));
    const log = useAppStore.getState().log;
    expect(log.at(-1)).toMatchObject({ direction: "info", message: expect.stringMatching(/^Log exported to modbus-log-.*\.csv$/) });
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(useAppStore.getState().log).toEqual([]);
    expect(screen.getByText("Communication log will appear here")).toBeInTheDocument();
  });
});
