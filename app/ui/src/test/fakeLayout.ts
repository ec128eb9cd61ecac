// jsdom lays nothing out: every element is 0 px high and scrolls nowhere. Windowed lists draw the rows
// that fit their scroll box, so their tests give the box and the rows a size, as a window would.

/**
 * Every element matching `scroller` is `viewport` px high, every row of a windowed list (an element
 * with data-index) `rowHeight` px, and scrollTo moves the scroll position and tells the listeners,
 * counting the calls in `scrolls`. Answers the undo.
 */
export function fakeLayout({ scroller, viewport = 300, rowHeight = 20 }: { scroller: string; viewport?: number; rowHeight?: number }) {
  const proto = HTMLElement.prototype;
  const saved = {
    offsetHeight: Object.getOwnPropertyDescriptor(proto, "offsetHeight"),
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, "clientHeight"),
    scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, "scrollHeight"),
    scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop"),
    scrollTo: Element.prototype.scrollTo,
  };
  const state = { scrolls: 0 };
  Object.defineProperty(proto, "offsetHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.hasAttribute("data-index") ? rowHeight : 0;
    },
  });
  Object.defineProperty(Element.prototype, "clientHeight", {
    configurable: true,
    get(this: Element) {
      return this.matches(scroller) ? viewport : 0;
    },
  });
  // The scroll box's content: its drawn rows and the spacers (inline heights) that stand for the others.
  const contentHeight = (el: Element) =>
    el.querySelectorAll("[data-index]").length * rowHeight +
    [...el.querySelectorAll<HTMLElement>('[aria-hidden="true"]')].reduce((sum, s) => sum + (parseFloat(s.style.height) || 0), 0);
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      return this.matches(scroller) ? Math.max(viewport, contentHeight(this)) : 0;
    },
  });
  const tops = new WeakMap<Element, number>();
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: Element) {
      return tops.get(this) ?? 0;
    },
    set(this: Element, v: number) {
      tops.set(this, Math.max(0, Math.min(v, this.scrollHeight - this.clientHeight)));
    },
  });
  Element.prototype.scrollTo = function (this: Element, options?: ScrollToOptions | number) {
    state.scrolls++;
    const top = typeof options === "object" ? options.top : undefined;
    if (top !== undefined) {
      this.scrollTop = Math.max(0, top);
      this.dispatchEvent(new Event("scroll"));
    }
  } as typeof Element.prototype.scrollTo;
  const undo = () => {
    if (saved.offsetHeight) Object.defineProperty(proto, "offsetHeight", saved.offsetHeight);
    else delete (proto as { offsetHeight?: number }).offsetHeight;
    for (const key of ["clientHeight", "scrollHeight", "scrollTop"] as const) {
      const d = saved[key];
      if (d) Object.defineProperty(Element.prototype, key, d);
    }
    Element.prototype.scrollTo = saved.scrollTo;
  };
  return { state, undo };
}
