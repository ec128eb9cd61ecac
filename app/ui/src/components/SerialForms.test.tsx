import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { useSerialHandlers, useSerialPortList, type SerialMaster } from "../hooks/useSerialHandlers";
import { startSlaveRtu } from "../store/slaveActions";
import { useAppStore } from "../store/useAppStore";
import { installFakeBridge } from "../test/fakeBridge";
import type { TagArg } from "../types/backend";
import { BusScanner } from "./BusScanner";
import { MasterSerialForm } from "./MasterSerialForm";
import { SlaveSerialForm } from "./SlaveSerialForm";

let bridge: ReturnType<typeof installFakeBridge> | undefined;
afterEach(() => bridge?.remove());

const logLines = () => useAppStore.getState().log.map((e) => `${e.direction} ${e.message}`);
const TAG: TagArg = { name: "HR0", address: 0, quantity: 1, area: "holding", register_area: "holding", type: "uint16", scale: 1 };

/** A master whose connection and poll loop are recorded. */
function fakeMaster(connected = false) {
  const events: string[] = [];
  const master: SerialMaster & { connected: boolean } = {
    connected,
    isConnected: () => master.connected,
    markConnected: () => {
      master.connected = true;
      events.push("connected");
    },
    tags: () => [TAG, TAG],
    startPolling: (tags, ms) => events.push(`poll ${tags.length} every ${ms}`),
    stopPolling: () => events.push("stop polling"),
  };
  return { master, events };
}

function MasterSide({ master }: { master: SerialMaster & { connected: boolean } }) {
  const h = useSerialHandlers(master);
  const s = useAppStore();
  return (
    <>
      <MasterSerialForm
        connected={master.connected}
        onAutoDetect={() => void h.handleAutoDetect()}
        onConnect={() => void h.handleConnectRtu()}
        onDisconnect={() => {}}
      />
      <BusScanner
        busScanning={s.busScanning}
        busScanResults={s.busScanResults}
        busScanAddr={s.busScanAddr}
        busScanArea={s.busScanArea}
        busScanStart={s.busScanStart}
        busScanEnd={s.busScanEnd}
        showBusScanner={s.showBusScanner}
        disconnectDuringScanRef={h.disconnectDuringScanRef}
        onScan={() => void h.handleBusScan()}
        setBusScanAddr={s.setBusScanAddr}
        setBusScanArea={s.setBusScanArea}
        setBusScanStart={s.setBusScanStart}
        setBusScanEnd={s.setBusScanEnd}
        onToggleShow={() => s.setShowBusScanner(!s.showBusScanner)}
      />
    </>
  );
}

describe("master serial form", () => {
  it("refuses Connect RTU without a port and sends nothing", async () => {
    const user = userEvent.setup();
    bridge = installFakeBridge();
    render(<MasterSide master={fakeMaster().master} />);
    await user.click(screen.getByRole("button", { name: "Connect RTU" }));
    expect(logLines()).toEqual(["error No serial port selected"]);
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    [false, "connect_rtu", "info Connecting RTU /dev/ttyS3 @ 9600 baud…"],
    [true, "connect_rtu_virtual", "info Connecting virtual RTU /dev/ttyS3…"],
  ])("in manual mode %s sends %s, is refused, and stays disconnected", async (manual, command, first) => {
    const user = userEvent.setup();
    bridge = installFakeBridge();
    act(() => {
      useAppStore.getState().setRtuPortManual(manual);
      useAppStore.getState().setRtuPort("/dev/ttyS3");
    });
    const { master, events } = fakeMaster();
    render(<MasterSide master={master} />);
    await user.click(screen.getByRole("button", { name: "Connect RTU" }));
    await waitFor(() => expect(logLines()).toHaveLength(2));
    expect(logLines()).toEqual([first, `error RTU connect failed: Command ${command} not found`]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([command]);
    expect(bridge.calls[0].args).toEqual(
      manual
        ? { unitId: 1 }
        : { serialConfig: { port_name: "/dev/ttyS3", baud_rate: 9600, data_bits: 8, stop_bits: 1, parity: "none" }, unitId: 1, timeoutMs: 5000 },
    );
    expect(events).toEqual([]);
  });

  it("connects and polls the read-block tags at the serial poll period once a back end accepts", async () => {
    const user = userEvent.setup();
    bridge = installFakeBridge({ connect_rtu: () => null });
    act(() => useAppStore.getState().setRtuPort("/dev/ttyS3"));
    const { master, events } = fakeMaster();
    render(<MasterSide master={master} />);
    await user.click(screen.getByRole("button", { name: "Connect RTU" }));
    await waitFor(() => expect(events).toEqual(["connected", "poll 2 every 1000"]));
    expect(logLines().slice(1)).toEqual(["rx RTU connected", "info Polling 2 registers via RTU every 1000ms (timeout 5000ms)"]);
  });

  it("shows an empty Custom baud field for Custom… and the presets again at 9600", async () => {
    const user = userEvent.setup();
    render(<MasterSide master={fakeMaster().master} />);
    await user.selectOptions(screen.getByLabelText("Baud Rate"), "Custom…");
    const custom = screen.getByPlaceholderText("Custom baud");
    expect(custom).toHaveValue(null);
    await user.type(custom, "250000");
    expect(useAppStore.getState().rtuBaud).toBe(250000);
    await user.clear(screen.getByPlaceholderText("Custom baud"));
    await user.type(screen.getByPlaceholderText("Custom baud"), "9600");
    expect(screen.getByLabelText("Baud Rate").tagName).toBe("SELECT");
    await user.selectOptions(screen.getByLabelText("Baud Rate"), "Custom…");
    await user.click(screen.getByRole("button", { name: "Back to preset" }));
    expect(useAppStore.getState().rtuBaud).toBe(9600);
  });

  it("empties the port when the manual toggle switches", async () => {
    const user = userEvent.setup();
    act(() => {
      useAppStore.getState().setSerialPorts(["/dev/ttyUSB0"]);
      useAppStore.getState().setRtuPort("/dev/ttyUSB0");
    });
    render(<MasterSide master={fakeMaster().master} />);
    await user.click(screen.getByRole("button", { name: "Enter path manually (e.g. virtual PTY)" }));
    expect(useAppStore.getState().rtuPort).toBe("");
    expect(screen.getByPlaceholderText("/dev/ttys087")).toBeInTheDocument();
    expect(screen.getByLabelText("Baud Rate")).toBeDisabled();
    await user.type(screen.getByPlaceholderText("/dev/ttys087"), "/dev/pts/4");
    await user.click(screen.getByRole("button", { name: "Switch to dropdown" }));
    expect(useAppStore.getState().rtuPort).toBe("");
  });

  it.each([
    ["a setting answered", () => ({ baud_rate: 19200, parity: "even", stop_bits: 2, data_bits: 7 }), "rx Detected: 19200 baud, even parity, 2 stop", 19200],
    ["nothing answered", () => null, "error Auto-detect failed: no valid config found", 9600],
    [
      "the command is refused",
      () => {
        throw "Command auto_detect_rtu not found";
      },
      "error Auto-detect error: Command auto_detect_rtu not found",
      9600,
    ],
  ])("Auto when %s", async (_what, reply, line, baud) => {
    const user = userEvent.setup();
    bridge = installFakeBridge({ auto_detect_rtu: reply });
    act(() => useAppStore.getState().setRtuPort("/dev/ttyS1"));
    render(<MasterSide master={fakeMaster().master} />);
    await user.click(screen.getByRole("button", { name: "Auto" }));
    await waitFor(() => expect(useAppStore.getState().autoDetecting).toBe(false));
    expect(logLines()).toEqual(["info Auto-detecting RTU on /dev/ttyS1...", line]);
    expect(bridge.calls[0].args).toEqual({ portName: "/dev/ttyS1", unitId: 1 });
    expect(useAppStore.getState().rtuBaud).toBe(baud);
  });
});

describe("bus scan", () => {
  it.each([
    [false, "/dev/ttyS0", false, "error Not connected — connect to a serial port first"],
    [true, "", false, "error Select a real serial port for bus scanning"],
    [true, "/dev/pts/3", true, "error Select a real serial port for bus scanning"],
  ])("refuses before sending (connected %s, port %j, manual %s)", async (connected, port, manual, line) => {
    const user = userEvent.setup();
    bridge = installFakeBridge();
    act(() => {
      useAppStore.getState().setRtuPort(port);
      useAppStore.getState().setRtuPortManual(manual);
      useAppStore.getState().setShowBusScanner(true);
    });
    const { master, events } = fakeMaster(connected);
    render(<MasterSide master={master} />);
    await user.click(screen.getByRole("button", { name: "Scan Bus" }));
    expect(logLines()).toEqual([line]);
    expect(bridge.calls).toEqual([]);
    expect(events).toEqual([]);
  });

  it("stops polling, is refused, and polls again at the serial period", async () => {
    const user = userEvent.setup();
    bridge = installFakeBridge();
    act(() => {
      useAppStore.getState().setRtuPort("/dev/ttyS0");
      useAppStore.getState().setRtuPollInterval(750);
    });
    const { master, events } = fakeMaster(true);
    render(<MasterSide master={master} />);
    await user.click(screen.getByRole("button", { name: "Bus Scanner" }));
    await user.click(screen.getByRole("button", { name: "Scan Bus" }));
    await waitFor(() => expect(useAppStore.getState().busScanning).toBe(false));
    expect(logLines()).toEqual(["info Scanning bus IDs 1–247 (reg 0, holding)…", "error Bus scan failed: Command scan_bus not found"]);
    expect(bridge.calls[0]).toEqual({ cmd: "scan_bus", args: { registerAddress: 0, registerArea: "holding", startId: 1, endId: 247 } });
    expect(events).toEqual(["stop polling", "poll 2 every 750"]);
  });

  it("lists results, picks a unit id, and stops through stop_scan_bus while running", async () => {
    const user = userEvent.setup();
    let answer: (r: { unit_id: number; value: number }[]) => void = () => {};
    bridge = installFakeBridge({
      scan_bus: () => new Promise((ok) => (answer = ok)),
      stop_scan_bus: () => null,
    });
    act(() => {
      useAppStore.getState().setRtuPort("/dev/ttyS0");
      useAppStore.getState().setShowBusScanner(true);
    });
    render(<MasterSide master={fakeMaster(true).master} />);
    await user.click(screen.getByRole("button", { name: "Scan Bus" }));
    expect(screen.getByLabelText("Start ID")).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Stop Scan" }));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["scan_bus", "stop_scan_bus"]);
    await act(async () => answer([{ unit_id: 17, value: 43981 }]));
    const row = within(screen.getByRole("table")).getAllByRole("row")[1];
    expect([...row.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["17", "43981", "0xABCD"]);
    await user.click(row);
    expect(useAppStore.getState().rtuUnitId).toBe(17);
    expect(logLines().slice(-2)).toEqual(["rx Bus scan complete: 1 device(s) found", "info Selected Unit ID 17 — reconnecting…"]);
  });
});

describe("slave serial form", () => {
  it("asks for the port list when a serial form shows and offers only the two entries without ports", async () => {
    bridge = installFakeBridge();
    act(() => useAppStore.getState().setMode("slave"));
    renderHook(() => useSerialPortList());
    expect(bridge.calls).toEqual([]);
    act(() => useAppStore.getState().setSlaveTransport("rtu"));
    await waitFor(() => expect(bridge?.calls.map((c) => c.cmd)).toEqual(["list_serial_ports"]));
    render(<SlaveSerialForm />);
    expect(within(screen.getByLabelText("Serial Port")).getAllByRole("option").map((o) => o.textContent)).toEqual(["Virtual Port (PTY)", "Select port..."]);
    expect(useAppStore.getState().serialPorts).toEqual([]);
  });

  it("switches between a virtual and a named port", async () => {
    const user = userEvent.setup();
    act(() => useAppStore.getState().setSerialPorts(["/dev/ttyS0"]));
    render(<SlaveSerialForm />);
    await user.selectOptions(screen.getByLabelText("Serial Port"), "Virtual Port (PTY)");
    expect(useAppStore.getState().slaveRtuVirtualPort).toBe(true);
    expect(screen.getByLabelText("Baud Rate")).toBeDisabled();
    await user.selectOptions(screen.getByLabelText("Serial Port"), "/dev/ttyS0");
    expect(useAppStore.getState().slaveRtuVirtualPort).toBe(false);
    expect(useAppStore.getState().slaveRtuPort).toBe("/dev/ttyS0");
    expect(screen.getByLabelText("Baud Rate")).toBeEnabled();
  });

  it.each([
    ["no port", false, "", [], ["error No serial port selected"]],
    ["a named port", false, "/dev/ttyS0", ["slave_start_rtu"], ["error Slave start failed: Command slave_start_rtu not found"]],
    ["a virtual port", true, "", ["slave_start_rtu_virtual"], ["error Slave start failed: Command slave_start_rtu_virtual not found"]],
  ])("a slave start on %s is reported and leaves the slave stopped", async (_what, virtual, port, sent, lines) => {
    bridge = installFakeBridge();
    useAppStore.getState().setSlaveRtuVirtualPort(virtual);
    useAppStore.getState().setSlaveRtuPort(port);
    expect(await startSlaveRtu(120)).toBe(false);
    expect(bridge.calls.map((c) => c.cmd)).toEqual(sent);
    expect(logLines()).toEqual(lines);
    expect(useAppStore.getState().slaveRunning).toBe(false);
  });
});
