import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { findTemplate } from "../lib/templateHelpers";
import { useAppStore } from "../store/useAppStore";
import { CustomTemplateDialog } from "./CustomTemplateDialog";
import { DeviceTemplatePanel } from "./DeviceTemplatePanel";
import { SlavePanel } from "./SlavePanel";
import { LOCKS_WHILE_PLAYING, SlaveRegisterTable } from "./SlaveRegisterTable";

const pm = findTemplate("pm5560", [])!;

describe("SlaveRegisterTable", () => {
  const renderTable = (write = vi.fn()) => {
    render(<SlaveRegisterTable handleSlaveRegWrite={write} onToggleLock={vi.fn()} />);
    return write;
  };
  const addresses = () => screen.getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[0].textContent);

  it.each([
    { page: 0, header: "Registers 0-49 of 120", position: "1/3", first: "0", last: "49", prev: false, next: true },
    { page: 1, header: "Registers 50-99 of 120", position: "2/3", first: "50", last: "99", prev: true, next: true },
    { page: 2, header: "Registers 100-119 of 120", position: "3/3", first: "100", last: "119", prev: true, next: false },
  ])("page $page of 120 registers: $header", ({ page, header, position, first, last, prev, next }) => {
    useAppStore.setState({ slaveRegs: new Array(120).fill(0), slavePage: page });
    renderTable();
    expect(screen.getByText(header)).toBeInTheDocument();
    expect(screen.getByText(position)).toBeInTheDocument();
    expect([addresses()[0], addresses().at(-1)]).toEqual([first, last]);
    expect(screen.getByRole("button", { name: "Prev" })).toHaveProperty("disabled", !prev);
    expect(screen.getByRole("button", { name: "Next" })).toHaveProperty("disabled", !next);
  });

  it("shows one page without paging, hex in capitals; a page past a shrunk list is empty and Prev leads back", async () => {
    const user = userEvent.setup();
    useAppStore.setState({ slaveRegs: [0, 0xbeef, 7], slavePage: 0 });
    renderTable();
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
    expect(within(screen.getAllByRole("row")[2]).getByText("0xBEEF")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Register 1" })).toHaveValue("48879");

    act(() => useAppStore.setState({ slaveRegs: new Array(60).fill(0), slavePage: 3 }));
    expect(addresses()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Prev" }));
    expect(useAppStore.getState().slavePage).toBe(2);
  });

  it("writes each keystroke that leaves a number from 0 to 65535, and nothing else", async () => {
    const user = userEvent.setup();
    useAppStore.setState({ slaveRegs: [0, 500] });
    const write = renderTable();
    const cell = screen.getByRole("textbox", { name: "Register 1" });
    await user.clear(cell);
    await user.type(cell, "123");
    expect(write.mock.calls).toEqual([[1, 0], [1, 1], [1, 12], [1, 123]]);
    await user.type(cell, "456x");
    expect(write.mock.calls.slice(4)).toEqual([[1, 1234], [1, 12345]]); // 123456 and "x" write nothing
    expect(cell).toHaveValue("500"); // the stored value is back
    await user.tab();
    expect(cell).toHaveValue("500");
  });

  it("shows the template's layout decoded, with lock buttons that ask the hook", async () => {
    const user = userEvent.setup();
    const regs = new Array(3035).fill(0);
    regs.splice(2999, 2, 0x4366, 0x3333);
    regs.splice(3027, 4, 0, 0, 0x8000, 0);
    const onToggleLock = vi.fn();
    useAppStore.setState({ slaveRegs: regs, activeProfile: pm, lockedRegs: new Set([1]) });
    render(<SlaveRegisterTable handleSlaveRegWrite={vi.fn()} onToggleLock={onToggleLock} />);
    expect(screen.getByText("Profile range: 2999-3034 (36 regs)")).toBeInTheDocument();
    const rows = screen.getAllByRole("row").slice(1);
    expect(rows).toHaveLength(16);
    const cells = (i: number) => within(rows[i]).getAllByRole("cell").slice(0, 6).map((c) => c.textContent);
    expect(cells(0)).toEqual(["Voltage_L1N", "2999", "4366 3333", "17254, 13107", "Float32 BE", "230.2 V"]);
    expect(cells(14)).toEqual(["Energy_Import", "3027", "0000 0000 8000 0000", "0, 0, 32768, 0", "UInt64 Counter BE", `${(2147483648).toLocaleString()} kWh`]);
    expect(screen.queryAllByRole("textbox")).toEqual([]);

    expect(screen.getByRole("button", { name: "Unlock Voltage_L2N" })).toHaveAttribute("title", "Unlock");
    const lock = screen.getByRole("button", { name: "Lock Voltage_L1N" });
    expect(lock).toHaveAttribute("title", "Lock");
    await user.click(lock);
    expect(onToggleLock).toHaveBeenCalledWith(0);
    // Drawn with the page's icon set, not with emoji that a desktop without an emoji font shows as boxes.
    for (const button of [lock, screen.getByRole("button", { name: "Unlock Voltage_L2N" })]) {
      expect(button.querySelector("svg")).not.toBeNull();
      expect(button.textContent).toBe("");
    }

    // While the simulation plays the locks stay as they are, and the tooltip says why.
    act(() => useAppStore.setState({ simRunning: true }));
    onToggleLock.mockClear();
    for (const name of ["Lock Voltage_L1N", "Unlock Voltage_L2N"]) {
      const button = screen.getByRole("button", { name });
      expect(button).toBeDisabled();
      expect(button).toHaveAttribute("title", LOCKS_WHILE_PLAYING);
      await user.click(button);
    }
    expect(onToggleLock).not.toHaveBeenCalled();
  });
});

describe("SlavePanel", () => {
  it("edits the settings, locks all but the period while running, and switches its button", async () => {
    const user = userEvent.setup();
    const start = vi.fn();
    const stop = vi.fn();
    render(<SlavePanel onSlaveStart={start} onSlaveStop={stop} />);
    const port = screen.getByRole("spinbutton", { name: "TCP Port" });
    await user.clear(port);
    expect(useAppStore.getState().slavePort).toBe(0);
    expect(port).toHaveValue(null); // an emptied field stays empty while typed in
    await user.type(port, "1502");
    expect(useAppStore.getState().slavePort).toBe(1502);
    await user.click(screen.getByRole("button", { name: "Start Server" }));
    expect(start).toHaveBeenCalledOnce();

    act(() => useAppStore.setState({ slaveRunning: true, slaveRegs: new Array(100).fill(0) }));
    for (const name of ["TCP Port", "Unit ID", "Registers"]) expect(screen.getByRole("spinbutton", { name })).toBeDisabled();
    expect(screen.getByRole("spinbutton", { name: "Refresh (ms)" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "Slave ●" })).toBeInTheDocument();
    expect(screen.getByText("Registers (100)")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Stop Server" }));
    expect(stop).toHaveBeenCalledOnce();

    await user.click(screen.getByRole("button", { name: "Master" }));
    expect(useAppStore.getState().mode).toBe("master");
  });
});

describe("DeviceTemplatePanel", () => {
  const renderPanel = () => {
    const apply = vi.fn();
    const toggle = vi.fn();
    render(<DeviceTemplatePanel applyProfile={apply} toggleSimulation={toggle} saveCustomTemplate={vi.fn()} />);
    return { apply, toggle };
  };

  it("offers the built-in templates, the custom ones and a new one, and applies a choice", async () => {
    const user = userEvent.setup();
    const mine = { ...pm, id: "custom-1", manufacturer: "Custom", model: "Pump" };
    useAppStore.setState({ customTemplates: [mine] });
    const { apply } = renderPanel();
    const list = screen.getByRole("combobox", { name: "Device template" });
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Select device...",
      "Schneider Electric PM5560",
      "SMA STP 60-US-10",
      "Endress+Hauser Promag 10W DN50",
      "ABB AZL402",
      "Emerson Daniel 1000",
      "Raritan PX3-5902V",
      "Pump",
      "+ New Custom...",
    ]);
    await user.selectOptions(list, "Pump");
    expect(apply).toHaveBeenLastCalledWith(mine);
    await user.selectOptions(screen.getByRole("combobox", { name: "Device template" }), "+ New Custom...");
    expect(useAppStore.getState().showCustomDialog).toBe(true);
    expect(screen.getByRole("combobox", { name: "Device template" })).toHaveValue("");
  });

  it("shows the template, Play while the slave runs, and the live list, tolerating short and null values", async () => {
    const user = userEvent.setup();
    useAppStore.setState({ activeProfile: pm, simValues: [230.26, null, 229.9] });
    const { toggle } = renderPanel();
    expect(screen.getByText(/Base address: 2999 \| 16 params, 36 u16 regs/)).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "▶ Play" })).toBeNull();
    const live = within(screen.getByRole("region", { name: "Live Values" })).getAllByRole("listitem").map((l) => l.textContent);
    expect(live.slice(0, 4)).toEqual(["Voltage_L1N230.3 V", "Voltage_L2N—", "Voltage_L3N229.9 V", "Current_L1—"]);
    expect(live).toHaveLength(16);

    act(() => useAppStore.setState({ slaveRunning: true }));
    await user.click(screen.getByRole("button", { name: "▶ Play" }));
    expect(toggle).toHaveBeenCalledOnce();
    await user.selectOptions(screen.getByRole("combobox", { name: "Simulation tick" }), "0.5s");
    expect(useAppStore.getState().simSpeed).toBe(500);
    act(() => useAppStore.setState({ simRunning: true }));
    expect(screen.getByRole("button", { name: "❚❚ Pause" })).toBeInTheDocument();
  });
});

describe("CustomTemplateDialog", () => {
  it("edits rows, saves only with a name and a row, and closes on a click outside", async () => {
    const user = userEvent.setup();
    const onSave = vi.fn();
    useAppStore.setState({ showCustomDialog: true });
    const { container } = render(<CustomTemplateDialog onSave={onSave} />);
    const dialog = screen.getByRole("dialog", { name: "Custom device template" });
    const save = within(dialog).getByRole("button", { name: "Save Template" });
    expect(save).toBeDisabled();
    await user.type(within(dialog).getByPlaceholderText("My Device"), "Pump");
    expect(save).toBeEnabled();

    await user.click(within(dialog).getByRole("button", { name: "+ Add Register" }));
    const minFields = within(dialog).getAllByRole("spinbutton", { name: "Min" });
    await user.clear(minFields[1]);
    await user.type(minFields[1], "-40");
    await user.type(within(dialog).getAllByPlaceholderText("Unit")[1], "°C");
    expect(useAppStore.getState().customRegs[1]).toMatchObject({ name: "", unit: "°C", min: -40, max: 65535, drift: 1, isCounter: false });

    await user.click(within(dialog).getAllByRole("button", { name: "Remove register" })[0]);
    expect(useAppStore.getState().customRegs).toEqual([expect.objectContaining({ unit: "°C" })]);
    await user.click(within(dialog).getByRole("button", { name: "Remove register" }));
    expect(useAppStore.getState().customRegs).toEqual([]);
    expect(save).toBeDisabled();
    await user.click(within(dialog).getByRole("button", { name: "+ Add Register" }));
    await user.click(save);
    expect(onSave).toHaveBeenCalledOnce();

    fireEvent.mouseDown(dialog);
    expect(useAppStore.getState().showCustomDialog).toBe(true);
    fireEvent.mouseDown(container.firstChild as Element);
    expect(useAppStore.getState().showCustomDialog).toBe(false);
  });
});
