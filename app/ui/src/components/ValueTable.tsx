import { useAppStore } from "../store/useAppStore";
import type { EditingTag, ValueRow } from "../types/master";
import { DataTable, type DataTableColumn } from "./DataTable";
import "./ValueTable.css";

interface ValueTableProps {
  /** The value rows of every block. */
  rows: ValueRow[];
  isTrended: (name: string) => boolean;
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
    currentValue: row.value,
  };
}

/** The block tabs (with more than one block) and the table of values; a row's click opens the write dialog. */
export function ValueTable({ rows, isTrended, onToggleTrend }: ValueTableProps) {
  const blocks = useAppStore((s) => s.blocks);
  const activeBlockTab = useAppStore((s) => s.activeBlockTab);
  const setActiveBlockTab = useAppStore((s) => s.setActiveBlockTab);
  const useOneBased = useAppStore((s) => s.useOneBased);
  const setEditingTag = useAppStore((s) => s.setEditingTag);

  const tabbed = blocks.length > 1;
  const shown = tabbed ? rows.filter((r) => r._blockIdx === activeBlockTab) : rows;

  const columns: DataTableColumn[] = [
    { key: "name", label: "Name", width: "140px" },
    { key: "address", label: "Addr", width: useOneBased ? "60px" : "50px", align: "right" },
    { key: "hex", label: "Hex", width: "70px" },
    { key: "type", label: "Type", width: "60px" },
    { key: "value", label: "Value" },
    { key: "trend", label: "Chart", width: "56px" },
  ];

  const renderCell = (key: string, row: ValueRow) => {
    if (key === "trend") {
      const on = isTrended(row.name);
      return (
        <button
          type="button"
          className={on ? "value-table__chart value-table__chart--on" : "value-table__chart"}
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
      <DataTable columns={columns} data={shown} selectable onRowClick={(row) => setEditingTag(editingTagOf(row))} renderCell={renderCell} />
    </div>
  );
}
