import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { longTime } from "../lib/timeText";
import { tcpCsv, trafficCopyText, trafficCsv } from "../lib/trafficText";
import { captureDownloads } from "../test/captureDownloads";
import { fakeLayout } from "../test/fakeLayout";
import { installFakeBridge } from "../test/fakeBridge";
import type { TcpEvent, TrafficEntry } from "../types/backend";
import { TrafficLog } from "./TrafficLog";

const T0 = new Date(2025, 2, 14, 9, 26, 53, 0).getTime();
let bridge: ReturnType<typeof installFakeBridge>;

const entry = (i: number, over: Partial<TrafficEntry> = {}): TrafficEntry => ({
  timestamp: T0 + i * 100,
  direction: i % 2 ? "RX" : "TX",
  function_code: 3,
  address: 40,
  data: i % 2 ? '["0x0001", "0x00FF"]' : "count=2",
  length: 2,
  ...over,
});
const tcpEvent = (i: number, event_type = "connect"): TcpEvent => ({ timestamp: T0 + i, event_type, detail: `127.0.0.1:5020 (${i}ms)` });

async function mount() {
  const view = render(<TrafficLog />);
  await waitFor(() => expect(bridge.listening()).toEqual(["tcp-event", "traffic-log"]));
  return view;
}
const emit = (event: string, ...payloads: unknown[]) => act(() => payloads.forEach((p) => bridge.emit(event, p)));
// Plain selectors: role queries over 500 rows are slow in jsdom.
const bodyRows = (table: string) => [...document.querySelectorAll<HTMLElement>(`table[aria-label="${table}"] > tbody > tr:not(.traffic__details-row)`)];
const cells = (row: HTMLElement) => [...row.querySelectorAll("td")].map((c) => c.textContent);

// A view 300 px high with rows of 20 px: about 15 rows in view, and only those (and a few) drawn.
let layout: ReturnType<typeof fakeLayout>;
beforeEach(() => {
  bridge = installFakeBridge();
  layout = fakeLayout({ scroller: ".traffic__body" });
});
afterEach(() => {
  layout.undo();
  bridge.remove();
  vi.restoreAllMocks();
});
const body = () => document.querySelector(".traffic__body") as HTMLElement;
const atEnd = () => body().scrollTop + body().clientHeight >= body().scrollHeight - 1;
/** Scrolls the view to its top, as a user does. */
function scrollToTop() {
  act(() => {
    body().scrollTop = 0;
    fireEvent.scroll(body());
  });
}

// Hundreds of drawn rows make jsdom slow on a busy machine: these tests get more time than the default.
describe("TrafficLog", { timeout: 30_000 }, () => {
  it("listens only while it exists: records before it and after it are not shown", async () => {
    bridge.emit("traffic-log", entry(0));
    const view = await mount();
    expect(bodyRows("Modbus traffic")).toHaveLength(0);
    emit("traffic-log", entry(1));
    expect(bodyRows("Modbus traffic")).toHaveLength(1);
    view.unmount();
    expect(bridge.listening()).toEqual([]);
  });

  it("stops a listening that starts only after the view has gone", async () => {
    const view = render(<TrafficLog />);
    view.unmount();
    await waitFor(() => expect(bridge.listening()).toEqual([]));
  });

  it("stays empty when the listening cannot start", async () => {
    bridge.remove();
    bridge = installFakeBridge({}, { failListen: true });
    render(<TrafficLog />);
    await act(async () => {});
    expect(screen.getByText("(0)")).toBeInTheDocument();
  });

  it("the 501st record drops the oldest; the TCP list is unaffected", async () => {
    await mount();
    emit("tcp-event", tcpEvent(0, "connecting"), tcpEvent(1));
    emit("traffic-log", ...Array.from({ length: 501 }, (_, i) => entry(i, { address: i })));
    expect(screen.getByText("(500)")).toBeInTheDocument();
    // The view follows the newest record and draws only the rows in view; the oldest kept is the second.
    await waitFor(() => expect(cells(bodyRows("Modbus traffic").at(-1)!)[4]).toBe("500-501"));
    expect(bodyRows("Modbus traffic").length).toBeLessThan(50);
    await userEvent.setup().click(screen.getByRole("checkbox", { name: "Auto" }));
    scrollToTop();
    expect(cells(bodyRows("Modbus traffic")[0])[4]).toBe("1-2");
    await userEvent.setup().click(screen.getByRole("button", { name: "TCP" }));
    expect(bodyRows("TCP events")).toHaveLength(2);
  });

  it("shows time, gap, direction, function, range, length and data", async () => {
    await mount();
    emit(
      "traffic-log",
      entry(0, { timestamp: T0 }),
      entry(1, { timestamp: T0 + 12 }),
      entry(2, { timestamp: T0 + 12, function_code: 43, length: 1, data: "x" }),
    );
    expect(bodyRows("Modbus traffic").map(cells)).toEqual([
      [longTime(T0), "", "→", "Read Holding", "40-41", "2", "count=2"],
      [longTime(T0 + 12), "12ms", "←", "Read Holding", "40-41", "2", '["0x0001", "0x00FF"]'],
      [longTime(T0 + 12), "<1ms", "→", "FC43", "40", "1", "x"],
    ]);
    const [txRow, rxRow] = bodyRows("Modbus traffic");
    expect(txRow).toHaveAttribute("title", "Click to expand frame details");
    expect(rxRow).toHaveClass("traffic__row--rx");
    expect(txRow).not.toHaveClass("traffic__row--rx");
  });

  it.each<[string, string | null, string, number[]]>([
    ["TX", "TX", "", [0, 2]],
    ["RX", "RX", "", [1, 3]],
    ["hold through the function name", null, "hold", [0, 1]],
    ["3000 through the address or the length", null, "3000", [2, 3]],
  ])("filters by %s, and the gap is to the previous shown entry", async (_, dir, text, expected) => {
    const user = userEvent.setup();
    await mount();
    emit(
      "traffic-log",
      entry(0),
      entry(1),
      entry(2, { function_code: 4, address: 3000 }),
      entry(3, { function_code: 4, length: 3000, address: 7 }),
    );
    if (dir) await user.click(screen.getByRole("button", { name: dir }));
    if (text) await user.type(screen.getByPlaceholderText("Filter..."), text);
    const rows = bodyRows("Modbus traffic");
    expect(rows.map((r) => cells(r)[0])).toEqual(expected.map((i) => longTime(T0 + i * 100)));
    expect(cells(rows[1])[1]).toBe(`${(expected[1] - expected[0]) * 100}ms`);
    expect(screen.getByText(`(${expected.length})`)).toBeInTheDocument();
  });

  it("expands a frame with its details and chips, keeps it under its record as records arrive, and collapses", async () => {
    const user = userEvent.setup();
    await mount();
    emit("traffic-log", entry(0), entry(1, { address: 40, length: 4, data: '["0x0001", "0x00ff", "0x0000", "0x0002"]' }));
    expect(screen.queryByRole("button", { name: "Collapse all expanded rows" })).toBeNull();
    await user.click(bodyRows("Modbus traffic")[1]);
    const details = document.querySelector(".frame-details") as HTMLElement;
    expect(details.querySelector("dl")!.textContent).toBe(
      `Direction:RXFunction:Read Holding (FC03)Address:40-43 (0x0028)Registers:4 wordsTime:${new Date(T0 + 100).toISOString()}`,
    );
    expect(within(details).getAllByText(/^0x/).map((c) => c.textContent)).toEqual(["0x0001", "0x00FF", "0x0000", "0x0002"]);
    // The expanded row's data cell is empty while its details show.
    expect(cells(bodyRows("Modbus traffic")[1])[6]).toBe("");

    // At the cap every new record shifts the positions; the details stay with their record.
    emit("traffic-log", ...Array.from({ length: 499 }, (_, i) => entry(i + 2, { address: 1000 + i })));
    await user.click(screen.getByRole("checkbox", { name: "Auto" }));
    scrollToTop();
    expect(document.querySelectorAll(".frame-details")).toHaveLength(1);
    expect(document.querySelector(".frame-details")!.textContent).toContain("40-43 (0x0028)");

    await user.click(screen.getByRole("button", { name: "Collapse all expanded rows" }));
    expect(document.querySelector(".frame-details")).toBeNull();
    expect(screen.queryByRole("button", { name: "Collapse all expanded rows" })).toBeNull();
  });

  it.each<[string, Partial<TrafficEntry>, string, string[], string | null]>([
    ["a read request shows its count as it stands", { direction: "TX", data: "count=6", length: 6 }, "Registers:6 words", [], "count=6"],
    ["a coil write", { direction: "TX", function_code: 5, data: "coil=ON", length: 1 }, "Write Coil (FC05)", [], "coil=ON"],
    ["a single register write shows its word as a chip", { direction: "TX", function_code: 6, data: "0x00FF", length: 1 }, "Registers:1 word", ["0x00FF"], null],
    ["a bit list", { direction: "RX", function_code: 1, data: "[1, 0, 1]", length: 3 }, "Read Coils (FC01)", ["0x1", "0x0", "0x1"], null],
    ["an empty list gives no chips", { direction: "RX", data: "[]", length: 0 }, "Registers:0 word", [], null],
  ])("details of %s", async (_, over, text, chips, dataLine) => {
    await mount();
    emit("traffic-log", entry(0, over));
    await userEvent.setup().click(bodyRows("Modbus traffic")[0]);
    const details = document.querySelector(".frame-details") as HTMLElement;
    expect(details).toHaveTextContent(text);
    expect([...details.querySelectorAll(".frame-details__chip")].map((c) => c.textContent)).toEqual(chips);
    if (dataLine) expect(details.querySelector("dl")).toHaveTextContent(`Data:${dataLine}`);
    else expect(details.querySelector("dl")).not.toHaveTextContent("Data:");
  });

  it("the TCP tab says when it is empty, and colours event types", async () => {
    const user = userEvent.setup();
    await mount();
    await user.click(screen.getByRole("button", { name: "TCP" }));
    expect(screen.getByText("TCP events will appear here when connected.")).toBeInTheDocument();
    expect(screen.queryByPlaceholderText("Filter...")).toBeNull();
    emit("tcp-event", tcpEvent(0, "connecting"), tcpEvent(1, "connect"), tcpEvent(2, "timeout"), tcpEvent(3, "error"), tcpEvent(4, "disconnect"));
    const rows = bodyRows("TCP events");
    expect(rows.map((r) => [cells(r)[1], r.querySelectorAll("td")[1].className])).toEqual([
      ["connecting", "tone-muted"],
      ["connect", "tone-success"],
      ["timeout", "tone-warn"],
      ["error", "tone-danger"],
      ["disconnect", "tone-danger"],
    ]);
    expect(cells(rows[0])).toEqual([longTime(T0), "connecting", "127.0.0.1:5020 (0ms)"]);
  });

  it("keeps an event's detail to one short line: control characters escaped and a long text cut", async () => {
    const user = userEvent.setup();
    await mount();
    await user.click(screen.getByRole("button", { name: "TCP" }));
    const detail = "Connection lost: \u001b[2J\r\n" + "x".repeat(5000);
    emit("tcp-event", { timestamp: T0, event_type: "disconnect", detail });
    const [shown] = bodyRows("TCP events").map((r) => cells(r)[2]);
    expect(shown.startsWith("Connection lost: \\x1B[2J\\r\\nxxx")).toBe(true);
    expect(shown.length).toBe(501);
    expect(shown.endsWith("…")).toBe(true);
  });

  it("Copy All copies the shown Modbus entries, or every TCP event", async () => {
    const user = userEvent.setup();
    await mount();
    const all = [entry(0), entry(1), entry(2)];
    emit("traffic-log", ...all);
    emit("tcp-event", tcpEvent(0, "connecting"), tcpEvent(1));
    await user.click(screen.getByRole("button", { name: "RX" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Copy All to Clipboard" }));
    expect(await navigator.clipboard.readText()).toBe(trafficCopyText([all[1]]));
    expect(await navigator.clipboard.readText()).toBe(`${longTime(T0 + 100)} RX Read Holding addr=40-41 len=2 ["0x0001", "0x00FF"]`);
    expect(screen.getByRole("status")).toHaveTextContent("Copied to clipboard");
    await user.click(screen.getByRole("button", { name: "TCP" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Copy All to Clipboard" }));
    expect(await navigator.clipboard.readText()).toBe(`${longTime(T0)} connecting 127.0.0.1:5020 (0ms)\n${longTime(T0 + 1)} connect 127.0.0.1:5020 (1ms)`);
  });

  it("exports the shown Modbus entries and the TCP events under their stamped names", async () => {
    const user = userEvent.setup();
    const downloads = captureDownloads();
    await mount();
    const all = [entry(0), entry(1), entry(2, { data: 'a "quoted", text' })];
    const events = [tcpEvent(0, "error")];
    emit("traffic-log", ...all);
    emit("tcp-event", ...events);
    await user.click(screen.getByRole("button", { name: "TX" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Export to CSV" }));
    await user.click(screen.getByRole("button", { name: "TCP" }));
    await user.click(screen.getByRole("button", { name: "Export" }));
    await user.click(screen.getByRole("menuitem", { name: "Export to CSV" }));
    expect(downloads.files.map((f) => f.name)).toEqual([
      expect.stringMatching(/^modbus-traffic-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/),
      expect.stringMatching(/^modbus-tcp-events-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/),
    ]);
    expect(await downloads.text(0)).toBe(trafficCsv([all[0], all[2]]));
    expect(await downloads.text(1)).toBe(tcpCsv(events));
    expect(screen.getByRole("status")).toHaveTextContent(`Saved: ${downloads.files[1].name}`);
  });

  it("offers Export only while a list has entries, and Clear empties both lists", async () => {
    const user = userEvent.setup();
    await mount();
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    emit("tcp-event", tcpEvent(0));
    expect(screen.getByRole("button", { name: "Export" })).toBeInTheDocument();
    emit("traffic-log", entry(0));
    await user.click(bodyRows("Modbus traffic")[0]);
    await user.click(screen.getByRole("button", { name: "Clear all traffic" }));
    expect(bodyRows("Modbus traffic")).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Export" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Collapse all expanded rows" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "TCP" }));
    expect(screen.getByText("TCP events will appear here when connected.")).toBeInTheDocument();
  });

  it("scrolls to the end on new records while Auto is on, and not after it is turned off", async () => {
    const user = userEvent.setup();
    await mount();
    emit("traffic-log", ...Array.from({ length: 100 }, (_, i) => entry(i)));
    await waitFor(() => expect(atEnd()).toBe(true));
    expect(body().scrollTop).toBeGreaterThan(0);
    await user.click(screen.getByRole("checkbox", { name: "Auto" }));
    scrollToTop();
    emit("traffic-log", entry(100));
    expect(body().scrollTop).toBe(0);
    fireEvent.click(screen.getByRole("checkbox", { name: "Auto" }));
    await waitFor(() => expect(atEnd()).toBe(true));
    expect(cells(bodyRows("Modbus traffic").at(-1)!)[0]).toBe(longTime(T0 + 100 * 100));
  });
});
