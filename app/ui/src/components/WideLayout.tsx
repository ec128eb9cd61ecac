import { useRef, type MouseEvent, type ReactNode } from "react";
import { usePanelResize, type TableDrag } from "../hooks/usePanelResize";
import { useAppStore } from "../store/useAppStore";
import type { DragSide } from "../types/master";
import { BottomTabStrip } from "./BottomTabStrip";
import "./WideLayout.css";

interface WideLayoutProps {
  left: ReactNode;
  dataArea: ReactNode;
  bottomView: ReactNode;
  right: ReactNode;
}

interface HandleProps {
  side: DragSide;
  label: string;
  size: number;
  min: number;
  max?: number;
  onDragStart: (side: DragSide, e: MouseEvent) => void;
}

function Handle({ side, label, size, min, max, onDragStart }: HandleProps) {
  const dragSide = useAppStore((s) => s.dragSide);
  const cls = ["resize-handle", side === "table" ? "resize-handle--row" : "resize-handle--col"];
  if (dragSide === side) cls.push("resize-handle--active");
  else if (dragSide === null) cls.push("resize-handle--idle");
  return (
    <div
      className={cls.join(" ")}
      role="separator"
      aria-label={label}
      aria-orientation={side === "table" ? "horizontal" : "vertical"}
      aria-valuenow={size}
      aria-valuemin={min}
      aria-valuemax={max}
      onMouseDown={(e) => onDragStart(side, e)}
    />
  );
}

/** The least height the bottom view keeps when the table handle is dragged down, so its tabs and some of it stay in view. */
export const BOTTOM_VIEW_MIN = 120;

/** Left column, left handle, centre (data area, table handle, bottom tabs and view), right handle, right column. */
export function WideLayout({ left, dataArea, bottomView, right }: WideLayoutProps) {
  const leftWidth = useAppStore((s) => s.leftWidth);
  const rightWidth = useAppStore((s) => s.rightWidth);
  const tableHeight = useAppStore((s) => s.tableHeight);
  const dragging = useAppStore((s) => s.dragSide !== null);
  const { handleDragStart } = usePanelResize();
  const data = useRef<HTMLElement>(null);
  const bottom = useRef<HTMLElement>(null);

  // The table area can take what the bottom view has beyond its least height, and no more: the tabs
  // under it never leave the window.
  const tableDrag = (): TableDrag | undefined => {
    // Not laid out (no window around the page): no size to go by.
    if (!data.current || !bottom.current || data.current.offsetHeight === 0) return undefined;
    const start = data.current.offsetHeight;
    return { start, max: start + Math.max(0, bottom.current.offsetHeight - BOTTOM_VIEW_MIN) };
  };
  const dragStart = (side: DragSide, e: MouseEvent) => handleDragStart(side, e, side === "table" ? tableDrag() : undefined);

  return (
    <div className={dragging ? "wide-layout wide-layout--dragging" : "wide-layout"}>
      <aside className="wide-layout__left" style={{ width: leftWidth }} aria-label="Connection panel">
        {left}
      </aside>
      <Handle side="left" label="Resize left panel" size={leftWidth} min={180} max={400} onDragStart={dragStart} />
      <main className="wide-layout__centre">
        <section ref={data} className="wide-layout__data" style={{ height: tableHeight }} aria-label="Data">
          {dataArea}
        </section>
        <Handle side="table" label="Resize table" size={tableHeight} min={80} onDragStart={dragStart} />
        <BottomTabStrip />
        <section ref={bottom} className="wide-layout__bottom" aria-label="Bottom view">
          {bottomView}
        </section>
      </main>
      <Handle side="right" label="Resize right panel" size={rightWidth} min={160} max={400} onDragStart={dragStart} />
      <aside className="wide-layout__right" style={{ width: rightWidth }} aria-label="Side panel">
        {right}
      </aside>
    </div>
  );
}
