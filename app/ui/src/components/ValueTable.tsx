import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import type { ValueRows } from "../lib/buildValueRows";
import { useAppStore } from "../store/useAppStore";
import type { EditingTag, ValueRow } from "../types/master";
import { DataTable, type CellContext, type DataTableColumn, type RowList } from "./DataTable";
import "./ValueTable.css";

interface ValueTableProps {
  /** The value rows of every block. */
  rows: ValueRows;
  onToggleTrend: (name: string) => void;
}

const isBitArea = (area: string | undefined) => area === "coil" || area === "discrete";

/** What the write dialog opens with for a row. */
export function editingTagOf(row: ValueRow): EditingTag {
  return {
    name: row.name,
    address: row.rawAddress,
    type: isBitArea(row.area) ? "bool" : row.type,
    area: row.area ?? "holding",
    // The exact value, not the display text: writing it back unchanged keeps the device's value.
    currentValue: row.exactValue,
  };
}

/** The block tabs (with more than one block) and the table of values; a row's click opens the write dialog. */
export function ValueTable({ rows, onToggleTrend }: ValueTableProps) {
  const blocks = useAppStore((s) => s.blocks);
  const activeBlockTab = useAppStore((s) => s.activeBlockTab);
  const setActiveBlockTab = useAppStore((s) => s.setActiveBlockTab);
  const useOneBased = useAppStore((s) => s.useOneBased);
  const setEditingTag = useAppStore((s) => s.setEditingTag);
  // The names only: a new sample of a trended tag does not redraw the table.
  const trendedNames = useAppStore(useShallow((s) => [...s.trendSeries.keys()]));
  const trended = useMemo(() => new Set(trendedNames), [trendedNames]);

  const tabbed = blocks.length > 1;
  // The selected block's rows, or all of them; built only as the table draws them.
  const shown = useMemo<RowList<ValueRow>>(() => {
    if (!tabbed) return rows;
    const { start, end } = rows.blockRange(activeBlockTab);
    return { length: end - start, at: (i) => (i >= 0 && i < end - start ? rows.at(start + i) : undefined) };
  }, [rows, tabbed, activeBlockTab]);
  // Names, addresses and types change with the blocks and the address base, values and hex words with every reply.
  const layout = useMemo(() => [rows.blocks, rows.oneBased, activeBlockTab], [rows.blocks, rows.oneBased, activeBlockTab]);
  const columnVersion = (key: string) => (key === "value" || key === "hex" ? shown : layout);

  const columns: DataTableColumn[] = [
    { key: "name", label: "Name", width: "140px" },
    { key: "address", label: "Addr", width: useOneBased ? "60px" : "50px", align: "right" },
    { key: "hex", label: "Hex", width: "70px" },
    { key: "type", label: "Type", width: "60px" },
    { key: "value", label: "Value" },
    { key: "trend", label: "Chart", width: "56px" },
  ];

  const renderCell = (key: string, row: ValueRow, _position: number, { current }: CellContext) => {
    if (key === "trend") {
      const on = trended.has(row.name);
      return (
        <button
          type="button"
          className={on ? "value-table__chart value-table__chart--on" : "value-table__chart"}
          // A stop of the Tab key only in the current row: Tab leaves the table instead of walking every row's button.
          tabIndex={current ? 0 : -1}
          aria-label={`${on ? "Remove" : "Add"} ${row.name} ${on ? "from" : "to"} chart`}
          onClick={(e) => {
            e.stopPropagation();
            onToggleTrend(row.name);
          }}
        >
          {on ? "Remove" : "Add"}
        </button>
      );
    }
    if (key === "value" && isBitArea(row.area)) {
      return <span className={row.value === "ON" ? "value-table__badge value-table__badge--on" : "value-table__badge"}>{row.value}</span>;
    }
    return (row as unknown as Record<string, string>)[key];
  };

  return (
    <div className="value-table">
      {tabbed && (
        <div className="value-table__tabs" role="tablist" aria-label="Read blocks">
          {blocks.map((b, i) => (
            <button key={i} type="button" role="tab" aria-selected={i === activeBlockTab} className="value-table__tab" onClick={() => setActiveBlockTab(i)}>
              {b.name}
              <span className="value-table__tab-addr">{b.address}</span>
            </button>
          ))}
        </div>
      )}
      <DataTable
        columns={columns}
        data={shown}
        selectable
        onRowClick={(row) => setEditingTag(editingTagOf(row))}
        renderCell={renderCell}
        copyKey="value"
        columnVersion={columnVersion}
        label="Values"
      />
    </div>
  );
}
