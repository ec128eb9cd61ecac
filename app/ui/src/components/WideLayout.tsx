import type { MouseEvent, ReactNode } from "react";
import { usePanelResize } from "../hooks/usePanelResize";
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

/** Left column, left handle, centre (data area, table handle, bottom tabs and view), right handle, right column. */
export function WideLayout({ left, dataArea, bottomView, right }: WideLayoutProps) {
  const leftWidth = useAppStore((s) => s.leftWidth);
  const rightWidth = useAppStore((s) => s.rightWidth);
  const tableHeight = useAppStore((s) => s.tableHeight);
  const dragging = useAppStore((s) => s.dragSide !== null);
  const { handleDragStart } = usePanelResize();

  return (
    <div className={dragging ? "wide-layout wide-layout--dragging" : "wide-layout"}>
      <aside className="wide-layout__left" style={{ width: leftWidth }} aria-label="Connection panel">
        {left}
      </aside>
      <Handle side="left" label="Resize left panel" size={leftWidth} min={180} max={400} onDragStart={handleDragStart} />
      <main className="wide-layout__centre">
        <section className="wide-layout__data" style={{ height: tableHeight }} aria-label="Data">
          {dataArea}
        </section>
        <Handle side="table" label="Resize table" size={tableHeight} min={80} onDragStart={handleDragStart} />
        <BottomTabStrip />
        <section className="wide-layout__bottom" aria-label="Bottom view">
          {bottomView}
        </section>
      </main>
      <Handle side="right" label="Resize right panel" size={rightWidth} min={160} max={400} onDragStart={handleDragStart} />
      <aside className="wide-layout__right" style={{ width: rightWidth }} aria-label="Side panel">
        {right}
      </aside>
    </div>
  );
}
