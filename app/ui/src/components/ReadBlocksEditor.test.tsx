import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";

// Many typed keys per test: room for a loaded machine.
vi.setConfig({ testTimeout: 30_000 });
import { useAppStore } from "../store/useAppStore";
import type { ReadBlock } from "../types/blocks";
import { ReadBlocksEditor } from "./ReadBlocksEditor";

const block = (b: Partial<ReadBlock>): ReadBlock => ({ name: "B", address: 0, quantity: 1, type: "uint16", area: "holding", ...b });

function renderEditor() {
  const onExportCsv = vi.fn();
  const onImportCsv = vi.fn();
  render(<ReadBlocksEditor onExportCsv={onExportCsv} onImportCsv={onImportCsv} />);
  return { onExportCsv, onImportCsv, user: userEvent.setup() };
}

const summaries = () => within(screen.getByRole("list", { name: "Read blocks" })).queryAllByRole("listitem").map((li) => li.textContent);
const blocks = () => useAppStore.getState().blocks;
const addForm = () => within(screen.getByRole("group", { name: "Add block" }));

async function fillAndAdd(user: ReturnType<typeof userEvent.setup>, name: string, start: string, qty: string) {
  const f = addForm();
  await user.clear(f.getByPlaceholderText("Block name"));
  if (name) await user.type(f.getByPlaceholderText("Block name"), name);
  await user.clear(f.getByPlaceholderText("Start"));
  if (start) await user.type(f.getByPlaceholderText("Start"), start);
  await user.clear(f.getByPlaceholderText("Qty"));
  if (qty) await user.type(f.getByPlaceholderText("Qty"), qty);
  await user.click(f.getByRole("button", { name: "+ Add Block" }));
}

describe("block lines", () => {
  it.each([
    { b: block({ name: "Voltage", address: 2999, quantity: 3, type: "float32" }), oneBased: false, text: "2999-3004 · 3x float32 · holding" },
    { b: block({ name: "Voltage", address: 2999, quantity: 3, type: "float32" }), oneBased: true, text: "43000-43005 · 3x float32 · holding" },
    { b: block({ address: 100, quantity: 2, type: "float64" }), oneBased: false, text: "100-107 · 2x float64 · holding" },
    { b: block({ address: 0, quantity: 10 }), oneBased: false, text: "0-9 · 10x uint16 · holding" },
    { b: block({ address: 0, quantity: 8, area: "coil" }), oneBased: true, text: "1-8 · 8x uint16 · coil" },
    { b: block({ address: 4, quantity: 2, type: "string", area: "input" }), oneBased: true, text: "30005-30006 · 2x string · input" },
  ])("shows $text", ({ b, oneBased, text }) => {
    useAppStore.setState({ blocks: [b], useOneBased: oneBased });
    renderEditor();
    expect(summaries()).toEqual([`${b.name}${text}▲▼✎×`]);
  });

  it("fades ▲ on the first block and ▼ on the last, and offers CSV↓ only with blocks", async () => {
    useAppStore.setState({ blocks: [block({ name: "A" }), block({ name: "Z" })] });
    const { user, onExportCsv, onImportCsv } = renderEditor();
    const line = (name: string) => within(screen.getByRole("listitem", { name }));
    expect(line("A").getByRole("button", { name: "Move up" })).toBeDisabled();
    expect(line("A").getByRole("button", { name: "Move down" })).toBeEnabled();
    expect(line("Z").getByRole("button", { name: "Move down" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Export CSV" }));
    await user.click(screen.getByRole("button", { name: "Import CSV" }));
    expect([onExportCsv.mock.calls.length, onImportCsv.mock.calls.length]).toEqual([1, 1]);
    act(() => useAppStore.setState({ blocks: [] }));
    expect(screen.queryByRole("button", { name: "Export CSV" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Import CSV" })).toHaveAttribute("title", "Import CSV");
  });
});

describe("adding", () => {
  it.each([
    { what: "an empty start gives address 0", name: "P", start: "", qty: "4", added: { address: 0, quantity: 4 } },
    { what: "hexadecimal start", name: "P", start: "0x0BB8", qty: "1", added: { address: 3000, quantity: 1 } },
    { what: "blanks around and an exponent", name: "P", start: " 12 ", qty: "1e1", added: { address: 12, quantity: 10 } },
    { what: "an empty name", name: "", start: "1", qty: "1", added: null },
    { what: "quantity 0", name: "P", start: "1", qty: "0", added: null },
    { what: "an empty quantity", name: "P", start: "1", qty: "", added: null },
    { what: "a start that is no number", name: "P", start: "abc", qty: "1", added: null },
    { what: "a fractional quantity", name: "P", start: "1", qty: "2.5", added: null },
    { what: "a quantity beyond one area", name: "P", start: "1", qty: "70000", added: null },
  ])("$what", async ({ name, start, qty, added }) => {
    useAppStore.setState({ blocks: [block({ name: "First" })], newType: "float32", newArea: "input" });
    const { user } = renderEditor();
    await fillAndAdd(user, name, start, qty);
    if (added === null) {
      expect(blocks()).toHaveLength(1);
      // Refused silently: the fields keep what was typed.
      expect(addForm().getByPlaceholderText("Start")).toHaveValue(start);
    } else {
      expect(blocks()).toEqual([block({ name: "First" }), { name, ...added, type: "float32", area: "input" }]);
      expect(JSON.stringify(Object.keys(blocks()[1]))).toBe('["name","address","quantity","type","area"]');
      for (const p of ["Block name", "Start", "Qty"]) expect(addForm().getByPlaceholderText(p)).toHaveValue("");
      expect(addForm().getByRole("combobox", { name: "Type" })).toHaveValue("float32");
      expect(addForm().getByRole("combobox", { name: "Area" })).toHaveValue("input");
    }
  });
});

describe("editing, moving and deleting", () => {
  const three = () => [block({ name: "A", address: 1 }), block({ name: "B", address: 2 }), block({ name: "C", address: 3 })];

  it("edits a block in place; Save checks like Add; Cancel empties the fields", async () => {
    useAppStore.setState({ blocks: three() });
    const { user } = renderEditor();
    await user.click(within(screen.getByRole("listitem", { name: "B" })).getByRole("button", { name: "Edit" }));
    const form = within(screen.getByRole("listitem", { name: "Editing B" }));
    expect(screen.queryByRole("group", { name: "Add block" })).not.toBeInTheDocument();
    expect(form.getByPlaceholderText("Start")).toHaveValue("2");
    await user.clear(form.getByPlaceholderText("Qty"));
    await user.type(form.getByPlaceholderText("Qty"), "0");
    await user.click(form.getByRole("button", { name: "Save" }));
    expect(blocks()[1].quantity).toBe(1);
    expect(useAppStore.getState().editingBlock).toBe(1);
    await user.clear(form.getByPlaceholderText("Qty"));
    await user.type(form.getByPlaceholderText("Qty"), "6");
    await user.selectOptions(form.getByRole("combobox", { name: "Area" }), "coil");
    await user.click(form.getByRole("button", { name: "Save" }));
    expect(blocks()[1]).toEqual(block({ name: "B", address: 2, quantity: 6, area: "coil" }));
    expect(useAppStore.getState().editingBlock).toBe(null);
    expect(addForm().getByPlaceholderText("Block name")).toHaveValue("");

    await user.click(within(screen.getByRole("listitem", { name: "A" })).getByRole("button", { name: "Edit" }));
    await user.click(within(screen.getByRole("listitem", { name: "Editing A" })).getByRole("button", { name: "Cancel" }));
    expect(blocks()).toEqual([three()[0], block({ name: "B", address: 2, quantity: 6, area: "coil" }), three()[2]]);
    expect(addForm().getByPlaceholderText("Block name")).toHaveValue("");
  });

  it("moves blocks by swapping neighbours, and an edit in progress follows its block", async () => {
    useAppStore.setState({ blocks: three() });
    const { user } = renderEditor();
    await user.click(within(screen.getByRole("listitem", { name: "C" })).getByRole("button", { name: "Move up" }));
    expect(blocks().map((b) => b.name)).toEqual(["A", "C", "B"]);
    await user.click(within(screen.getByRole("listitem", { name: "B" })).getByRole("button", { name: "Edit" }));
    await user.click(within(screen.getByRole("listitem", { name: "C" })).getByRole("button", { name: "Move down" }));
    expect(blocks().map((b) => b.name)).toEqual(["A", "B", "C"]);
    expect(screen.getByRole("listitem", { name: "Editing B" })).toBeInTheDocument();
    await user.click(within(screen.getByRole("listitem", { name: "A" })).getByRole("button", { name: "Delete" }));
    expect(blocks().map((b) => b.name)).toEqual(["B", "C"]);
    expect(useAppStore.getState().editingBlock).toBe(0);
    await user.click(within(screen.getByRole("listitem", { name: "Editing B" })).getByRole("button", { name: "Save" }));
    expect(blocks().map((b) => b.name)).toEqual(["B", "C"]);
  });

  it("shows an imported type outside the list as the first one and saves what it shows", async () => {
    useAppStore.setState({ blocks: [block({ name: "X", type: "float", area: "outputs" })] });
    const { user } = renderEditor();
    await user.click(screen.getByRole("button", { name: "Edit" }));
    const form = within(screen.getByRole("listitem", { name: "Editing X" }));
    expect(form.getByRole("combobox", { name: "Type" })).toHaveValue("uint16");
    await user.click(form.getByRole("button", { name: "Save" }));
    expect(blocks()).toEqual([block({ name: "X" })]);
  });
});
