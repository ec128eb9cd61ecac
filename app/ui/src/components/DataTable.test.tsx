import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { DataTable, DOUBLE_CLICK_MS, ROW_HEIGHT, type DataTableColumn } from "./DataTable";

interface Row {
  name: string;
  value?: string | number | null;
}

const columns: DataTableColumn[] = [
  { key: "name", label: "Name", width: "140px" },
  { key: "value", label: "Value", align: "right" },
];

/** The drawn rows of the body, without the spacers that stand for the rows out of view. */
const bodyRows = () => within(screen.getAllByRole("rowgroup")[1]).getAllByRole("row").filter((r) => r.hasAttribute("data-position"));
const namesShown = () => bodyRows().map((r) => within(r).getAllByRole("cell")[0].textContent);

describe("DataTable", () => {
  it("keeps the given order until a header is clicked", () => {
    render(<DataTable columns={columns} data={[{ name: "b" }, { name: "a" }, { name: "c" }]} />);
    expect(namesShown()).toEqual(["b", "a", "c"]);
  });

  it("sorts runs of digits by value, ascending then descending, and announces the direction", async () => {
    const user = userEvent.setup();
    render(<DataTable columns={columns} data={[{ name: "10" }, { name: "9" }, { name: "100" }]} />);
    const header = screen.getByRole("columnheader", { name: /Name/ });
    expect(header).not.toHaveAttribute("aria-sort");

    await user.click(header);
    expect(namesShown()).toEqual(["9", "10", "100"]);
    expect(header).toHaveAttribute("aria-sort", "ascending");
    expect(header).toHaveTextContent("Name ▲");

    await user.click(header);
    expect(namesShown()).toEqual(["100", "10", "9"]);
    expect(header).toHaveAttribute("aria-sort", "descending");
    expect(header).toHaveTextContent("Name ▼");
  });

  it("compares digit runs inside text by value and puts missing values first", async () => {
    const user = userEvent.setup();
    const data: Row[] = [
      { name: "Pump_10", value: "x" },
      { name: "Pump_9", value: null },
      { name: "Pump_100" },
      { name: "Pump_9a", value: 0 },
    ];
    render(<DataTable columns={columns} data={data} />);
    await user.click(screen.getByRole("columnheader", { name: /Name/ }));
    expect(namesShown()).toEqual(["Pump_9", "Pump_9a", "Pump_10", "Pump_100"]);
    await user.click(screen.getByRole("columnheader", { name: /Value/ }));
    expect(namesShown()).toEqual(["Pump_9", "Pump_100", "Pump_9a", "Pump_10"]);
  });

  it("keeps rows that compare equal in their order in both directions", async () => {
    const user = userEvent.setup();
    const data: Row[] = [
      { name: "first", value: 1 },
      { name: "second", value: 1 },
      { name: "zero", value: 0 },
      { name: "third", value: 1 },
    ];
    render(<DataTable columns={columns} data={data} />);
    const header = screen.getByRole("columnheader", { name: /Value/ });
    await user.click(header);
    expect(namesShown()).toEqual(["zero", "first", "second", "third"]);
    await user.click(header);
    expect(namesShown()).toEqual(["first", "second", "third", "zero"]);
  });

  it("moves the sort to another column, ascending again", async () => {
    const user = userEvent.setup();
    render(<DataTable columns={columns} data={[{ name: "a", value: 2 }, { name: "b", value: 1 }]} />);
    await user.click(screen.getByRole("columnheader", { name: /Name/ }));
    await user.click(screen.getByRole("columnheader", { name: /Name/ }));
    await user.click(screen.getByRole("columnheader", { name: /Value/ }));
    expect(namesShown()).toEqual(["b", "a"]);
    expect(screen.getByRole("columnheader", { name: /Name/ })).not.toHaveAttribute("aria-sort");
  });

  it('shows "No data" across all columns without rows', () => {
    render(<DataTable columns={columns} data={[]} />);
    const cell = screen.getByRole("cell", { name: "No data" });
    expect(cell).toHaveAttribute("colspan", "2");
  });

  it("applies widths and alignments to header and cells", () => {
    render(<DataTable columns={columns} data={[{ name: "a", value: 1 }]} />);
    expect(screen.getByRole("columnheader", { name: "Name" })).toHaveStyle({ width: "140px", textAlign: "left" });
    expect(screen.getByRole("cell", { name: "1" })).toHaveStyle({ textAlign: "right" });
  });

  it("marks the clicked position, keeps the mark on that position when the data or the sort changes, and reports every click", async () => {
    const user = userEvent.setup();
    const onRowClick = vi.fn();
    const data: Row[] = [{ name: "a" }, { name: "b" }, { name: "c" }];
    const { rerender } = render(<DataTable columns={columns} data={data} selectable onRowClick={onRowClick} />);

    await user.click(screen.getByRole("cell", { name: "b" }));
    await waitFor(() => expect(onRowClick).toHaveBeenLastCalledWith(data[1], 1));
    expect(bodyRows()[1]).toHaveAttribute("aria-selected", "true");

    rerender(<DataTable columns={columns} data={[{ name: "x" }, { name: "y" }, { name: "z" }]} selectable onRowClick={onRowClick} />);
    expect(bodyRows().map((r) => r.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(bodyRows()[1]).toHaveTextContent("y");

    await user.click(screen.getByRole("columnheader", { name: /Name/ }));
    await user.click(screen.getByRole("columnheader", { name: /Name/ }));
    expect(namesShown()).toEqual(["z", "y", "x"]);
    expect(bodyRows()[1]).toHaveAttribute("aria-selected", "true");

    await user.click(screen.getByRole("cell", { name: "z" }));
    await waitFor(() => expect(onRowClick).toHaveBeenLastCalledWith({ name: "z" }, 0));
    expect(bodyRows()[0]).toHaveAttribute("aria-selected", "true");
    expect(bodyRows()[1]).toHaveAttribute("aria-selected", "false");
  });

  it("does not mark rows when not selectable but still reports clicks", async () => {
    const user = userEvent.setup();
    const onRowClick = vi.fn();
    render(<DataTable columns={columns} data={[{ name: "a" }]} onRowClick={onRowClick} />);
    await user.click(screen.getByRole("cell", { name: "a" }));
    await waitFor(() => expect(onRowClick).toHaveBeenCalledWith({ name: "a" }, 0));
    expect(bodyRows()[0]).not.toHaveAttribute("aria-selected");
  });

  it("shows what renderCell gives, but a double-click copies the field itself", async () => {
    const user = userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    render(
      <DataTable
        columns={columns}
        data={[{ name: "Temp", value: 23.5 }]}
        renderCell={(key, row, position) => (key === "value" ? `${row.value} °C @${position}` : row.name)}
      />,
    );
    const cell = screen.getByRole("cell", { name: "23.5 °C @0" });
    expect(cell).toHaveAttribute("title", "Double-click to copy");
    await user.dblClick(cell);
    expect(writeText).toHaveBeenLastCalledWith("23.5");
    expect(await navigator.clipboard.readText()).toBe("23.5");
  });

  it("copies a missing field as the empty text and ignores a refused copy", async () => {
    const user = userEvent.setup();
    const writeText = vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new Error("denied"));
    render(<DataTable columns={columns} data={[{ name: "a" }]} />);
    const cells = within(bodyRows()[0]).getAllByRole("cell");
    await user.dblClick(cells[1]);
    expect(writeText).toHaveBeenLastCalledWith("");
  });

  it("copies on a double-click without acting on its first click, which a single click does once it is sure", async () => {
    const user = userEvent.setup();
    const onRowClick = vi.fn();
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    render(<DataTable columns={columns} data={[{ name: "Temp", value: 23.5 }]} selectable onRowClick={onRowClick} />);
    await user.dblClick(screen.getByRole("cell", { name: "23.5" }));
    expect(writeText).toHaveBeenLastCalledWith("23.5");
    await new Promise((r) => setTimeout(r, DOUBLE_CLICK_MS + 100));
    expect(onRowClick).not.toHaveBeenCalled();
    expect(bodyRows()[0]).toHaveAttribute("aria-selected", "true");
    await user.click(screen.getByRole("cell", { name: "23.5" }));
    await waitFor(() => expect(onRowClick).toHaveBeenCalledTimes(1));
  });

  describe("from the keyboard", () => {
    const data: Row[] = [{ name: "b", value: 2 }, { name: "a", value: 1 }, { name: "c", value: 3.25 }];

    it("sorts with Enter on a header, reached by Tab", async () => {
      const user = userEvent.setup();
      render(<DataTable columns={columns} data={data} />);
      await user.tab();
      expect(screen.getByRole("button", { name: "Name" })).toHaveFocus();
      await user.keyboard("{Enter}");
      expect(namesShown()).toEqual(["a", "b", "c"]);
      await user.tab();
      await user.keyboard(" ");
      expect(screen.getByRole("columnheader", { name: /Value/ })).toHaveAttribute("aria-sort", "ascending");
    });

    it("reaches the rows with one Tab, moves with the arrows, opens with Enter and copies the row's field with Ctrl+C", async () => {
      const user = userEvent.setup();
      const onRowClick = vi.fn();
      const writeText = vi.spyOn(navigator.clipboard, "writeText");
      render(<DataTable columns={columns} data={data} selectable onRowClick={onRowClick} copyKey="value" />);
      await user.tab();
      await user.tab();
      await user.tab();
      expect(bodyRows()[0]).toHaveFocus();
      await user.keyboard("{ArrowDown}{ArrowDown}{ArrowUp}");
      expect(bodyRows()[1]).toHaveFocus();
      expect(bodyRows()[1]).toHaveAttribute("aria-selected", "true");
      await user.keyboard("{Enter}");
      expect(onRowClick).toHaveBeenCalledWith(data[1], 1);
      await user.keyboard("{End}{Control>}c{/Control}");
      expect(bodyRows()[2]).toHaveFocus();
      expect(writeText).toHaveBeenLastCalledWith("3.25");
      // One stop only: the next Tab leaves the rows.
      await user.tab();
      expect(document.activeElement?.closest("tbody")).toBeNull();
    });
  });

  it("draws only the rows in view of a long list, with spacers standing for the others", () => {
    const rows = { length: 65_536, at: vi.fn((i: number) => ({ name: `R_${i}`, value: i })) };
    render(<DataTable columns={columns} data={rows} />);
    const drawn = bodyRows();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(100);
    expect(namesShown()[0]).toBe("R_0");
    // Rows are built only as they are drawn.
    expect(rows.at.mock.calls.length).toBeLessThan(300);
    const spacer = within(screen.getAllByRole("rowgroup")[1]).getAllByRole("row", { hidden: true }).at(-1)!;
    expect(spacer.querySelector("td")!.style.height).toBe(`${(65_536 - drawn.length) * ROW_HEIGHT}px`);
  });
});
