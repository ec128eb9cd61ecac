import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { useWindowedList, spacers } from "../hooks/useWindowedList";
import { copyText } from "../lib/clipboard";
import "./DataTable.css";

export interface DataTableColumn {
  /** The row field shown in this column. */
  key: string;
  label: string;
  /** A style width such as "140px". */
  width?: string;
  align?: "left" | "right" | "center";
}

/** The rows of a table: a list, or anything that builds the row at a position when asked (the value rows). */
export interface RowList<Row> {
  readonly length: number;
  at(position: number): Row | undefined;
}

/** What a cell's renderer learns beside the row: whether the row is the table's one stop of the Tab key. */
export interface CellContext {
  current: boolean;
}

interface DataTableProps<Row extends object> {
  columns: DataTableColumn[];
  data: RowList<Row>;
  /** A click marks the row at that position of the shown order. */
  selectable?: boolean;
  /** A click (once it is not the first of a double-click) or Enter on a row. */
  onRowClick?: (row: Row, position: number) => void;
  /** What a cell shows; without it, the field as text. */
  renderCell?: (key: string, row: Row, position: number, context: CellContext) => ReactNode;
  /** The field Ctrl+C copies from the current row; without it, the first column's. */
  copyKey?: string;
  /**
   * Stands for the texts of a column: the sorted order is worked out again only when it changes.
   * Without it, whenever `data` changes.
   */
  columnVersion?: (key: string) => unknown;
  /** The table's accessible name. */
  label?: string;
  /**
   * A note on a row that a click does not act on (such as "Read-only: …"): the row's accessible
   * description and the start of its cells' tooltips; the row shows no hand cursor.
   */
  rowNote?: (row: Row) => string | undefined;
}

type Direction = "asc" | "desc";

/** Rows are this high (the style sheet holds them to it), so the rows in view follow from the scroll position. */
export const ROW_HEIGHT = 24;

/**
 * How long a click waits for a second one before it counts as a single click (the desktop's
 * double-click time): a double-click copies a cell and must not open what a click opens.
 */
export const DOUBLE_CLICK_MS = 400;

// Numeric collation: runs of digits compare by value, so 9 < 10 < 100.
const collator = new Intl.Collator(undefined, { numeric: true });

/** A row's field as text; a missing value is the empty text. */
function fieldText(row: object | undefined, key: string): string {
  const v = row ? (row as Record<string, unknown>)[key] : undefined;
  return v === undefined || v === null ? "" : String(v);
}

/**
 * The generic sortable table. Only the rows in view are drawn (the table scrolls in a box of its
 * own, with its header kept on top), so its cost does not grow with the number of rows.
 *
 * Keyboard: the sort headers are buttons; the rows are one stop of the Tab key (the current row),
 * the arrow keys, Page Up/Down, Home and End move through them, Enter acts as a click and Ctrl+C
 * copies the current row's `copyKey` field.
 */
export function DataTable<Row extends object>({ columns, data, selectable, onRowClick, renderCell, copyKey, columnVersion, label, rowNote }: DataTableProps<Row>) {
  const [sort, setSort] = useState<{ key: string; dir: Direction } | null>(null);
  // The current row: the one marked when the table is selectable, and the Tab key's stop.
  const [current, setCurrent] = useState<number | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  const [headHeight, setHeadHeight] = useState(0);
  const pendingClick = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // A row that keys moved to, to be focused once it is drawn.
  const focusWanted = useRef<number | null>(null);

  const version = sort ? (columnVersion ? columnVersion(sort.key) : data) : null;
  // The shown order as positions of `data`; null keeps the order given.
  const order = useMemo(() => {
    if (!sort) return null;
    const sign = sort.dir === "asc" ? 1 : -1;
    const texts = Array.from({ length: data.length }, (_, i) => fieldText(data.at(i), sort.key));
    // Array.prototype.sort is stable: rows that compare equal keep their order.
    return texts.map((_, i) => i).sort((a, b) => sign * collator.compare(texts[a], texts[b]));
    // The order depends on the sorted column's texts, which `version` stands for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sort, version]);
  const count = order ? order.length : data.length;
  const rowAt = (position: number) => data.at(order ? order[position] : position);

  useLayoutEffect(() => setHeadHeight(head.current?.offsetHeight ?? 0), []);
  const list = useWindowedList({ count, scroller, rowHeight: ROW_HEIGHT, offset: headHeight });
  const { before, after } = spacers(list, headHeight);

  useEffect(() => () => clearTimeout(pendingClick.current), []);
  useEffect(() => {
    const wanted = focusWanted.current;
    if (wanted === null) return;
    const row = scroller.current?.querySelector<HTMLElement>(`tr[data-position="${wanted}"]`);
    if (row) {
      focusWanted.current = null;
      row.focus({ preventScroll: true });
    }
  });

  const clickHeader = (key: string) =>
    setSort((s) => (s && s.key === key ? { key, dir: s.dir === "asc" ? "desc" : "asc" } : { key, dir: "asc" }));

  const activate = (row: Row, position: number) => {
    setCurrent(position);
    onRowClick?.(row, position);
  };

  const clickRow = (e: MouseEvent, row: Row, position: number) => {
    setCurrent(position);
    clearTimeout(pendingClick.current);
    // The second click of a double-click cancels the first one's action: the double-click copies.
    if (e.detail > 1 || !onRowClick) return;
    pendingClick.current = setTimeout(() => onRowClick(row, position), DOUBLE_CLICK_MS);
  };

  const moveTo = (position: number) => {
    const p = Math.max(0, Math.min(count - 1, position));
    setCurrent(p);
    focusWanted.current = p;
    list.scrollToIndex(p, { align: "auto" });
  };

  const keyOnRow = (e: KeyboardEvent, row: Row, position: number) => {
    const page = Math.max(1, Math.floor((scroller.current?.clientHeight ?? 0) / ROW_HEIGHT) - 1);
    const moves: Record<string, number> = { ArrowDown: position + 1, ArrowUp: position - 1, PageDown: position + page, PageUp: position - page, Home: 0, End: count - 1 };
    if (e.key in moves && !e.altKey && !e.ctrlKey && !e.metaKey) {
      e.preventDefault();
      moveTo(moves[e.key]);
    } else if (e.key === "Enter" && e.target === e.currentTarget) {
      e.preventDefault();
      activate(row, position);
    } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "c" && !window.getSelection()?.toString()) {
      e.preventDefault();
      void copyText(fieldText(row, copyKey ?? columns[0]?.key ?? ""));
    }
  };

  // Without a current row the first one is the Tab key's stop.
  const tabStop = current !== null && current < count ? current : 0;

  return (
    <div className="data-table" ref={scroller}>
      <table className="data-table__table mono" aria-label={label} aria-rowcount={count + 1}>
        <thead ref={head}>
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
                  {/* The button makes the header a stop of the Tab key; Enter or Space on it clicks the header. */}
                  <button type="button" className="data-table__sort">
                    {c.label}
                    {dir && <span aria-hidden="true">{dir === "asc" ? " ▲" : " ▼"}</span>}
                  </button>
                </th>
              );
            })}
          </tr>
        </thead>
        <tbody>
          {count === 0 ? (
            <tr>
              <td className="data-table__empty" colSpan={columns.length}>
                No data
              </td>
            </tr>
          ) : (
            <>
              {before > 0 && (
                <tr className="data-table__spacer" aria-hidden="true">
                  <td colSpan={columns.length} style={{ height: before }} />
                </tr>
              )}
              {list.getVirtualItems().map(({ index: position }) => {
                const row = rowAt(position);
                if (!row) return null;
                const isCurrent = position === tabStop;
                const isSelected = selectable === true && current === position;
                const classes = ["data-table__row"];
                // Alternate by position: the drawn rows start at any position, so the style sheet cannot count them.
                if (position % 2 === 1) classes.push("data-table__row--alt");
                if (isSelected) classes.push("data-table__row--selected");
                const note = rowNote?.(row);
                if (note) classes.push("data-table__row--noted");
                return (
                  <tr
                    key={position}
                    data-position={position}
                    title={note}
                    tabIndex={isCurrent ? 0 : -1}
                    aria-rowindex={position + 2}
                    className={classes.join(" ")}
                    aria-selected={selectable ? isSelected : undefined}
                    onClick={(e) => clickRow(e, row, position)}
                    onKeyDown={(e) => keyOnRow(e, row, position)}
                  >
                    {columns.map((c) => (
                      <td
                        key={c.key}
                        style={{ textAlign: c.align ?? "left" }}
                        title={note ? `${note} · Double-click to copy` : "Double-click to copy"}
                        onDoubleClick={() => void copyText(fieldText(row, c.key))}
                      >
                        {renderCell ? renderCell(c.key, row, position, { current: isCurrent }) : fieldText(row, c.key)}
                      </td>
                    ))}
                  </tr>
                );
              })}
              {after > 0 && (
                <tr className="data-table__spacer" aria-hidden="true">
                  <td colSpan={columns.length} style={{ height: after }} />
                </tr>
              )}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
