import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { useAppStore } from "./store/useAppStore";
import { installFakeBridge } from "./test/fakeBridge";

// The root calls useWindowSizing once per render: counting its calls counts the root's renders.
const rootRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("./hooks/useWindowSizing", async (actual) => {
  const real = await actual<typeof import("./hooks/useWindowSizing")>();
  return {
    ...real,
    useWindowSizing: () => {
      rootRenders.count++;
      return real.useWindowSizing();
    },
  };
});

let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  bridge = installFakeBridge({ "plugin:window|current_monitor": () => null });
});
afterEach(() => bridge.remove());

function resizeTo(width: number) {
  act(() => {
    Object.defineProperty(window, "innerWidth", { value: width, configurable: true, writable: true });
    window.dispatchEvent(new Event("resize"));
  });
}

describe("layouts", () => {
  it("switches to the narrow layout below 768 px and back, keeping the chosen tab", async () => {
    const user = userEvent.setup();
    resizeTo(1280);
    render(<App />);
    expect(screen.getByRole("separator", { name: "Resize left panel" })).toBeInTheDocument();
    expect(screen.queryByRole("tab", { name: "Connect" })).not.toBeInTheDocument();

    resizeTo(768);
    expect(screen.queryByRole("tab", { name: "Connect" })).not.toBeInTheDocument();
    resizeTo(767);
    expect(screen.queryByRole("separator", { name: "Resize left panel" })).not.toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "Connect" })).toHaveAttribute("aria-selected", "true");

    await user.click(screen.getByRole("tab", { name: "Log" }));
    resizeTo(1024);
    expect(screen.getByRole("tab", { name: "Comm Log" })).toBeInTheDocument();
    resizeTo(400);
    expect(screen.getByRole("tab", { name: "Log" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tab", { name: "Connect" })).toHaveAttribute("aria-selected", "false");
  });

  it("offers Blocks in master mode and Template with a running dot in slave mode", () => {
    render(<App />);
    resizeTo(500);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Connect", "Data", "Blocks", "Log"]);
    act(() => useAppStore.getState().setMode("slave"));
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Connect", "Data", "Template", "Log"]);
    const connect = screen.getByRole("tab", { name: "Connect" });
    expect(connect.querySelector(".mobile-tab-bar__dot")).toBeNull();
    act(() => useAppStore.getState().setSlaveRunning(true));
    expect(connect.querySelector(".mobile-tab-bar__dot")).not.toBeNull();
  });

  it("shows the slave's idle text in the data area until the slave runs", () => {
    resizeTo(1280);
    act(() => useAppStore.getState().setMode("slave"));
    render(<App />);
    expect(screen.getByText("Configure and start the slave server to view registers")).toBeInTheDocument();
    act(() => useAppStore.getState().setSlaveRunning(true));
    expect(screen.queryByText("Configure and start the slave server to view registers")).not.toBeInTheDocument();
  });

  it("bottom tabs select the bottom view and count charted series", async () => {
    const user = userEvent.setup();
    resizeTo(1280);
    render(<App />);
    expect(screen.getByRole("tab", { name: "Comm Log" })).toHaveAttribute("aria-selected", "true");
    await user.click(screen.getByRole("tab", { name: "Traffic" }));
    expect(screen.getByRole("tab", { name: "Traffic" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("table", { name: "Modbus traffic" })).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "Trend" })).toBeInTheDocument();
    act(() =>
      useAppStore.getState().setTrendSeries(
        new Map([
          ["a", { name: "a", color: "#3b82f6", points: [] }],
          ["b", { name: "b", color: "#ef4444", points: [] }],
        ]),
      ),
    );
    expect(screen.getByRole("tab", { name: "Trend (2)" })).toBeInTheDocument();
  });
});

describe("panel resizing", () => {
  const drag = (name: string, from: [number, number], to: [number, number]) => {
    const handle = screen.getByRole("separator", { name });
    fireEvent.mouseDown(handle, { clientX: from[0], clientY: from[1] });
    fireEvent.mouseMove(document.body, { clientX: to[0], clientY: to[1] });
  };

  const size = (name: string) => Number(screen.getByRole("separator", { name }).getAttribute("aria-valuenow"));

  it.each<[string, [number, number], number]>([
    ["Resize left panel", [50, 0], 310],
    ["Resize left panel", [1000, 0], 400],
    ["Resize left panel", [-1000, 0], 180],
    ["Resize right panel", [-50, 0], 270],
    ["Resize right panel", [-1000, 0], 400],
    ["Resize right panel", [1000, 0], 160],
    ["Resize table", [0, -1000], 80],
    ["Resize table", [0, 5000], 5300],
    ["Resize table", [300, 40], 340],
  ])("%s moved by %j gives %i", (name, [dx, dy], expected) => {
    resizeTo(1280);
    render(<App />);
    drag(name, [500, 500], [500 + dx, 500 + dy]);
    expect(size(name)).toBe(expected);
    fireEvent.mouseUp(document.body);
  });

  it("marks the dragged handle, and a release ends the drag for good", () => {
    resizeTo(1280);
    render(<App />);
    drag("Resize left panel", [500, 0], [560, 0]);
    expect(screen.getByRole("separator", { name: "Resize left panel" })).toHaveClass("resize-handle--active");
    expect(screen.getByRole("separator", { name: "Resize right panel" })).not.toHaveClass("resize-handle--idle");
    fireEvent.mouseUp(document.body);
    expect(screen.getByRole("separator", { name: "Resize left panel" })).not.toHaveClass("resize-handle--active");
    fireEvent.mouseMove(document.body, { clientX: 900, clientY: 0 });
    expect(size("Resize left panel")).toBe(320);
  });

  it("a second drag starts from the size the first left", () => {
    resizeTo(1280);
    render(<App />);
    drag("Resize table", [0, 100], [0, 150]);
    fireEvent.mouseUp(document.body);
    drag("Resize table", [0, 400], [0, 380]);
    fireEvent.mouseUp(document.body);
    expect(size("Resize table")).toBe(330);
  });
});

describe("theme", () => {
  it("sets data-theme during the first render, and stores every change", async () => {
    act(() => useAppStore.getState().setTheme("light"));
    let seenDuringRender: string | null = null;
    function Probe() {
      seenDuringRender = document.documentElement.getAttribute("data-theme");
      return null;
    }
    render(
      <>
        <App />
        <Probe />
      </>,
    );
    expect(seenDuringRender).toBe("light");
    expect(localStorage.getItem("quorvane-theme")).toBe("light");
    act(() => useAppStore.getState().toggleTheme());
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("quorvane-theme")).toBe("dark");
  });
});

describe("start-up window sizing", () => {
  it.each([
    [{ width: 1920, height: 1080 }, 1.5, 853, 692],
    [{ width: 1920, height: 1080 }, 1, 1280, 1052],
    [{ width: 3840, height: 2160 }, 2, 1280, 1052],
    [{ width: 1366, height: 768 }, 1, 911, 740],
  ])("a monitor of %j at scale %s gives %i × %i logical, then centres", async (size, scaleFactor, width, height) => {
    bridge.remove();
    bridge = installFakeBridge({
      "plugin:window|current_monitor": () => ({ name: "x", size, position: { x: 0, y: 0 }, scaleFactor }),
      "plugin:window|set_size": () => null,
      "plugin:window|center": () => null,
    });
    render(<App />);
    await waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain("plugin:window|center"));
    expect(bridge.calls.filter((c) => c.cmd.startsWith("plugin:window|"))).toEqual([
      { cmd: "plugin:window|current_monitor", args: {} },
      { cmd: "plugin:window|set_size", args: { value: { Logical: { width, height } } } },
      { cmd: "plugin:window|center", args: {} },
    ]);
  });

  it.each<[string, Record<string, () => unknown>]>([
    ["no monitor", { "plugin:window|current_monitor": () => null }],
    ["a refused monitor query", { "plugin:window|current_monitor": () => { throw "Command plugin:window|current_monitor not allowed by ACL"; } }],
    ["a refused resize", {
      "plugin:window|current_monitor": () => ({ name: null, size: { width: 1920, height: 1080 }, position: { x: 0, y: 0 }, scaleFactor: 1 }),
      "plugin:window|set_size": () => { throw "the window is not shown"; },
    }],
  ])("%s keeps the configured size and shows or logs nothing", async (_, handlers) => {
    bridge.remove();
    bridge = installFakeBridge(handlers);
    render(<App />);
    await waitFor(() => expect(bridge.calls.length).toBeGreaterThan(0));
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls.map((c) => c.cmd)).not.toContain("plugin:window|center");
    expect(screen.getByText("Communication log will appear here")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });
});

describe("block tab", () => {
  it("is lowered to the last block whenever it is not below the number of blocks", async () => {
    const user = userEvent.setup();
    resizeTo(1280);
    const blocks = useAppStore.getState().blocks.slice(0, 3);
    act(() => useAppStore.getState().setBlocks(blocks));
    render(<App />);
    const selected = () => within(screen.getByRole("tablist", { name: "Read blocks" })).getByRole("tab", { selected: true }).firstChild?.textContent;
    await user.click(screen.getByRole("tab", { name: "Power3011" }));
    expect(selected()).toBe("Power");
    // The block deleted from the editor: the last one left is selected.
    await user.click(within(screen.getByRole("listitem", { name: "Voltage" })).getByRole("button", { name: "Delete" }));
    expect(selected()).toBe("Power");
    await user.click(within(screen.getByRole("listitem", { name: "Power" })).getByRole("button", { name: "Delete" }));
    expect(screen.queryByRole("tablist", { name: "Read blocks" })).not.toBeInTheDocument();
    // A list replaced by a shorter one (an import, a profile) while a later tab was selected.
    act(() => useAppStore.getState().setBlocks(blocks));
    await user.click(screen.getByRole("tab", { name: "Power3011" }));
    act(() => useAppStore.getState().setBlocks([]));
    act(() => useAppStore.getState().setBlocks(blocks.slice(0, 2)));
    expect(selected()).toBe("Voltage");
  });
});

describe("the trend's samples", () => {
  it("redraw the chart and not the root: the value table reads which tags are trended itself", async () => {
    const user = userEvent.setup();
    resizeTo(1280);
    render(<App />);
    await user.click(screen.getByRole("button", { name: "Add Voltage_2999 to chart" }));
    const before = rootRenders.count;
    act(() =>
      useAppStore.getState().setTrendSeries((m) => {
        const s = m.get("Voltage_2999")!;
        return new Map([[s.name, { ...s, points: [...s.points, { t: Date.now() + 1000, v: 5 }] }]]);
      }),
    );
    expect(rootRenders.count).toBe(before);
    expect(screen.getByRole("button", { name: "Remove Voltage_2999 from chart" })).toBeInTheDocument();
  });
});

describe("dialogs from the keyboard", () => {
  it("close on Escape and give the focus back to what opened them, also when it was drawn anew meanwhile", async () => {
    const user = userEvent.setup();
    resizeTo(1280);
    render(<App />);
    // The title bar's (the log's filter has an "Info" button too).
    const info = screen.getAllByRole("button", { name: "Info" })[0];
    await user.click(info);
    const dialog = screen.getByRole("dialog", { name: "Application info" });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(info).toHaveFocus();

    // The template list is re-created when the dialog opens; the focus finds the new one.
    await user.click(within(screen.getByRole("group", { name: "Mode" })).getByRole("button", { name: "Slave" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Device template" }), "+ New Custom...");
    expect(screen.getByRole("dialog", { name: "Custom device template" })).toContainElement(document.activeElement as HTMLElement);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(screen.getByRole("combobox", { name: "Device template" })).toHaveFocus();
  });
});
