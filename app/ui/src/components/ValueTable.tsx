import { Lock, TriangleAlert } from "lucide-react";
import { useMemo, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { isBitArea, type ValueRows } from "../lib/buildValueRows";
import { shortTime } from "../lib/timeText";
import { useAppStore } from "../store/useAppStore";
import type { EditingTag, ValueRow } from "../types/master";
import { DataTable, type CellContext, type DataTableColumn, type RowList } from "./DataTable";
import "./ValueTable.css";

interface ValueTableProps {
  /** The value rows of every block. */
  rows: ValueRows;
  onToggleTrend: (name: string) => void;
  /** The last poll failed: the values shown are not live. */
  stale?: boolean;
  /** When the values shown were read, or null when none were. */
  readAt?: number | null;
}

/** Why a row of the area does not open the write dialog, in the words of its tooltip and accessible description. */
export function readOnlyNote(area: string | undefined): string | undefined {
  if (area === "discrete") return "Read-only: a discrete input cannot be written";
  if (area === "input") return "Read-only: an input register cannot be written";
  return undefined;
}

/** The line above the table while its values are not live. */
export function notLiveText(readAt: number | null | undefined): string {
  return readAt == null ? "Not live: the last poll failed." : `Not live: the last poll failed. The values shown were read at ${shortTime(readAt)}.`;
}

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
export function ValueTable({ rows, onToggleTrend, stale = false, readAt = null }: ValueTableProps) {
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
    if (key === "value") {
      let shown: ReactNode;
      if (row.cause) {
        // The block failed in a poll that read others: the cause stands where the value would.
        shown = (
          <span className="value-table__cause" title={row.cause}>
            <TriangleAlert size={11} aria-hidden="true" />
            {row.cause}
          </span>
        );
      } else if (isBitArea(row.area)) {
        shown = <span className={row.value === "ON" ? "value-table__badge value-table__badge--on" : "value-table__badge"}>{row.value}</span>;
      } else {
        shown = row.value;
      }
      return (
        <>
          {stale ? <span className="value-table__stale">{shown}</span> : shown}
          {row.readOnly && <Lock className="value-table__lock" size={10} aria-hidden="true" />}
        </>
      );
    }
    if (key === "hex" && stale) return <span className="value-table__stale">{row.hex}</span>;
    return (row as unknown as Record<string, string>)[key];
  };

  // A block that failed while others were read is marked on its tab too, as its rows may not be on show.
  const tabCauses = useMemo(() => (tabbed ? blocks.map((_, b) => rows.blockCause(b)) : []), [rows, blocks, tabbed]);

  return (
    <div className="value-table">
      {tabbed && (
        <div className="value-table__tabs" role="tablist" aria-label="Read blocks">
          {blocks.map((b, i) => (
            <button
              key={i}
              type="button"
              role="tab"
              aria-selected={i === activeBlockTab}
              className="value-table__tab"
              title={tabCauses[i] && `Not read: ${tabCauses[i]}`}
              onClick={() => setActiveBlockTab(i)}
            >
              {b.name}
              <span className="value-table__tab-addr">{b.address}</span>
              {tabCauses[i] && <TriangleAlert className="value-table__tab-cause" size={11} aria-hidden="true" />}
            </button>
          ))}
        </div>
      )}
      {stale && (
        <p className="value-table__not-live" role="status">
          <TriangleAlert size={12} aria-hidden="true" />
          {notLiveText(readAt)}
        </p>
      )}
      <DataTable
        columns={columns}
        data={shown}
        selectable
        // The device's inputs are the device's to change: their rows open no write dialog.
        onRowClick={(row) => {
          if (!row.readOnly) setEditingTag(editingTagOf(row));
        }}
        rowNote={(row) => (row.readOnly ? readOnlyNote(row.area) : undefined)}
        renderCell={renderCell}
        copyKey="value"
        columnVersion={columnVersion}
        label="Values"
      />
    </div>
  );
}
