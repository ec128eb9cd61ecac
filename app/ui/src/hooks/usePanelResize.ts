import { useCallback, useEffect, useRef, type MouseEvent } from "react";
import { useAppStore } from "../store/useAppStore";
import type { DragSide } from "../types/master";

export const LEFT_MIN = 180;
export const LEFT_MAX = 400;
export const RIGHT_MIN = 160;
export const RIGHT_MAX = 400;
export const TABLE_MIN = 80;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The size a drag gives, from where it started and how far the pointer moved. The table area stops
 * at `tableMax`, the room the window leaves it above the bottom tabs.
 */
export function draggedSize(side: DragSide, start: number, dx: number, dy: number, tableMax = Infinity): number {
  switch (side) {
    case "left":
      return clamp(start + dx, LEFT_MIN, LEFT_MAX);
    case "right":
      // Dragging to the left widens the right column.
      return clamp(start - dx, RIGHT_MIN, RIGHT_MAX);
    case "table":
      return Math.max(TABLE_MIN, Math.min(tableMax, start + dy));
  }
}

/** What a drag of the table handle starts from, as the window shows it. */
export interface TableDrag {
  /** The table area's height on screen (the stored one may be more than a smaller window shows). */
  start: number;
  /** The most the table area may take. */
  max: number;
}

/**
 * Resizing of the left and right columns and of the table area by their handles. While a drag runs,
 * pointer moves anywhere in the window change the size; releasing the button ends it.
 */
export function usePanelResize() {
  const stop = useRef<(() => void) | null>(null);

  useEffect(() => () => stop.current?.(), []);

  const handleDragStart = useCallback((side: DragSide, e: MouseEvent, table?: TableDrag) => {
    e.preventDefault();
    stop.current?.();
    const store = useAppStore.getState();
    const startX = e.clientX;
    const startY = e.clientY;
    const start = side === "left" ? store.leftWidth : side === "right" ? store.rightWidth : (table?.start ?? store.tableHeight);
    const apply = (size: number) => {
      const s = useAppStore.getState();
      if (side === "left") s.setLeftWidth(size);
      else if (side === "right") s.setRightWidth(size);
      else s.setTableHeight(size);
    };
    const onMove = (m: globalThis.MouseEvent) => apply(draggedSize(side, start, m.clientX - startX, m.clientY - startY, table?.max));
    const onUp = () => end();
    const end = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      stop.current = null;
      useAppStore.getState().setDragSide(null);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    stop.current = end;
    store.setDragSide(side);
  }, []);

  return { handleDragStart };
}
