import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "../App";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";

// The serial form and the bus scanner on the master's real connection and poll loop (App's wiring).
let bridge: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  Object.defineProperty(window, "innerWidth", { value: 1280, configurable: true, writable: true });
  bridge = installFakeBridge({
    "plugin:window|current_monitor": () => null,
    connect: () => null,
    disconnect: () => null,
    read_tags: () => [],
  });
});
afterEach(() => bridge.remove());

const log = () => useAppStore.getState().log.map((l) => `${l.direction} ${l.message}`);
const reads = () => bridge.calls.filter((c) => c.cmd === "read_tags").length;
const panel = () => within(screen.getByRole("complementary", { name: "Connection panel" }));

async function connectTcp(user: ReturnType<typeof userEvent.setup>) {
  await user.clear(panel().getByLabelText("Poll Interval (ms)"));
  await user.type(panel().getByLabelText("Poll Interval (ms)"), "50");
  await user.click(panel().getByRole("button", { name: "Connect" }));
  await waitFor(() => expect(panel().getByRole("button", { name: "Disconnect" })).toBeInTheDocument());
}

describe("the bus scan on a TCP connection shown in the serial form", { timeout: 20_000 }, () => {
  it("is refused, and polling restarts at the serial period even after an earlier disconnect", async () => {
    const user = userEvent.setup();
    render(<App />);
    // A disconnect outside any scan, then a new connection.
    await connectTcp(user);
    await user.click(panel().getByRole("button", { name: "Disconnect" }));
    // Not the last line: a read still out at the click may write its poll line after this one.
    await waitFor(() => expect(log()).toContain("info Disconnected"));
    await waitFor(() => expect(panel().getByRole("button", { name: "Connect" })).toBeEnabled());
    await connectTcp(user);
    // A port from a loaded profile; the serial poll period short for the test.
    useAppStore.setState({ rtuPort: "/dev/ttyUSB0", rtuPollInterval: 40 });
    await user.click(panel().getByRole("button", { name: "RTU" }));
    expect(panel().getByRole("button", { name: "Disconnect" })).toBeInTheDocument();
    expect(panel().getByLabelText("Port")).toBeDisabled();
    await user.click(panel().getByRole("button", { name: "Bus Scanner" }));
    await user.click(panel().getByRole("button", { name: "Scan Bus" }));
    await waitFor(() => expect(log()).toContain("error Bus scan failed: Command scan_bus not found"));
    expect(log()).toContain("info Scanning bus IDs 1–247 (reg 0, holding)…");
    const after = reads();
    await waitFor(() => expect(reads()).toBeGreaterThan(after + 2));
    expect(panel().getByRole("button", { name: "Scan Bus" })).toBeEnabled();
  });

  it("does not restart polling when the master disconnects during the scan", async () => {
    let refuse: (reason: string) => void = () => {};
    bridge.remove();
    bridge = installFakeBridge({
      "plugin:window|current_monitor": () => null,
      connect: () => null,
      disconnect: () => null,
      read_tags: () => [],
      scan_bus: () => new Promise((_ok, fail) => (refuse = fail)),
    });
    const user = userEvent.setup();
    render(<App />);
    await connectTcp(user);
    useAppStore.setState({ rtuPort: "/dev/ttyUSB0", rtuPollInterval: 40 });
    await user.click(panel().getByRole("button", { name: "RTU" }));
    await user.click(panel().getByRole("button", { name: "Bus Scanner" }));
    await user.click(panel().getByRole("button", { name: "Scan Bus" }));
    await user.click(panel().getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(log()).toContain("info Disconnected"));
    refuse("Command scan_bus not found");
    await waitFor(() => expect(log()).toContain("error Bus scan failed: Command scan_bus not found"));
    const after = reads();
    await new Promise((r) => setTimeout(r, 200));
    expect(reads()).toBe(after);
  });
});
