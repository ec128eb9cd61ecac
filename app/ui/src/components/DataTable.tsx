import { useMemo, useState, type ReactNode } from "react";
import "./DataTable.css";

export interface DataTableColumn {
  /** The row field shown in this column. */
  key: string;
  label: string;
  /** A style width such as "140px". */
  width?: string;
  align?: "left" | "right" | "center";
}

interface DataTableProps<Row extends object> {
  columns: DataTableColumn[];
  data: Row[];
  /** A click marks the row at that position of the shown order. */
  selectable?: boolean;
  onRowClick?: (row: Row, position: number) => void;
  /** What a cell shows; without it, the field as text. */
  renderCell?: (key: string, row: Row, position: number) => ReactNode;
}

type Direction = "asc" | "desc";

// Numeric collation: runs of digits compare by value, so 9 < 10 < 100.
const collator = new Intl.Collator(undefined, { numeric: true });

/** A row's field as text; a missing value is the empty text. */
function fieldText(row: object, key: string): string {
  const v = (row as Record<string, unknown>)[key];
  return v === undefined || v === null ? "" : String(v);
}

function copyToClipboard(text: string): void {
  // A copy the engine refuses is ignored.
  try {
    void navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // no clipboard in this context
  }
}

export function DataTable<Row extends object>({ columns, data, selectable, onRowClick, renderCell }: DataTableProps<Row>) {
  const [sort, setSort] = useState<{ key: string; dir: Direction } | null>(null);
  const [selected, setSelected] = useState<number | null>(null);

  const rows = useMemo(() => {
    if (!sort) return data;
    const sign = sort.dir === "asc" ? 1 : -1;
    // Array.prototype.sort is stable: rows that compare equal keep their order.
    return [...data].sort((a, b) => sign * collator.compare(fieldText(a, sort.key), fieldText(b, sort.key)));
  }, [data, sort]);

  const clickHeader = (key: string) =>
    setSort((s) => (s && s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" }));

  return (
    <table className="data-table mono">
      <thead>
        <tr>
          {columns.map((c) => {
            const dir = sort?.key === c.key ? sort.dir : null;
            return (
              <th
                key={c.key}
                className="th-sticky data-table__th"
                style={{ width: c.width, textAlign: c.align ?? "left" }}
                aria-sort={dir === "asc" ? "ascending" : dir === "desc" ? "descending" : undefined}
                onClick={() => clickHeader(c.key)}
              >
                {c.label}
                {dir && <span aria-hidden="true">{dir === "asc" ? " ▲" : " ▼"}</span>}
              </th>
            );
          })}
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 ? (
          <tr>
            <td className="data-table__empty" colSpan={columns.length}>
              No data
            </td>
          </tr>
        ) : (
          rows.map((row, position) => {
            const isSelected = selectable && selected === position;
            return (
              <tr
                key={position}
                className={isSelected ? "data-table__row data-table__row--selected" : "data-table__row"}
                aria-selected={selectable ? isSelected : undefined}
                onClick={() => {
                  if (selectable) setSelected(position);
                  onRowClick?.(row, position);
                }}
              >
                {columns.map((c) => (
                  <td
                    key={c.key}
                    style={{ textAlign: c.align ?? "left" }}
                    title="Double-click to copy"
                    onDoubleClick={() => copyToClipboard(fieldText(row, c.key))}
                  >
                    {renderCell ? renderCell(c.key, row, position) : fieldText(row, c.key)}
                  </td>
                ))}
              </tr>
            );
          })
        )}
      </tbody>
    </table>
  );
}
