import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import type { RefObject } from "react";

/** The height a list assumes for its scroll box until the box has been laid out (and reports a size). */
const UNMEASURED_HEIGHT = 800;

interface WindowedListOptions {
  count: number;
  /** The element that scrolls the list. */
  scroller: RefObject<HTMLElement | null>;
  /** A row's height in pixels; rows that differ are measured as they are drawn (`measureElement`). */
  rowHeight: number;
  /** Pixels above the first row inside the scroll box (a sticky header). */
  offset?: number;
  /** Rows drawn beyond each end of the view, so a quick scroll shows no empty band. */
  overscan?: number;
  /** A row's lasting key, for lists whose rows shift (the oldest dropped): measured heights stay with their rows. */
  getItemKey?: (index: number) => number | string;
}

/**
 * The rows of a long list that are in view, plus a few: the views draw only these, between two
 * spacers as high as the rows left out, so a list of 65,536 rows costs what a screenful costs.
 * A scroll box that has not been laid out reports no size; it then counts as UNMEASURED_HEIGHT high.
 */
export function useWindowedList({ count, scroller, rowHeight, offset = 0, overscan = 8, getItemKey }: WindowedListOptions): Virtualizer<HTMLElement, Element> {
  // The virtualizer hands out fresh functions on every render by design; nothing here memoizes them.
  // eslint-disable-next-line react-hooks/incompatible-library
  return useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan,
    ...(getItemKey ? { getItemKey } : {}),
    scrollMargin: offset,
    scrollPaddingStart: offset,
    initialRect: { width: 0, height: UNMEASURED_HEIGHT },
    observeElementRect: (instance, cb) => observeElementRect(instance, (rect) => rect.height > 0 && cb(rect)),
  });
}

/** The heights of the spacers above and below the drawn rows. */
export function spacers(list: Virtualizer<HTMLElement, Element>, offset = 0): { before: number; after: number } {
  const items = list.getVirtualItems();
  if (items.length === 0) return { before: 0, after: 0 };
  // Item positions count from the scroll box's top, the total from the first row.
  return { before: items[0].start - offset, after: Math.max(0, list.getTotalSize() - (items[items.length - 1].end - offset)) };
}
