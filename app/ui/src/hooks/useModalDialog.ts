import { useEffect, useRef, useState } from "react";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/**
 * The keyboard side of a modal dialog: Escape closes it, Tab and Shift+Tab go round its own controls
 * and never leave it, focus goes into it when it opens (to the control that asks for it with
 * autoFocus, else the first) and back to what had it before (its opener) when it closes.
 * Answers the ref for the dialog's element.
 */
export function useModalDialog<E extends HTMLElement>(onClose: () => void) {
  const dialog = useRef<E>(null);
  // Taken as the dialog first renders: by its effects, a field of its own with autoFocus has the focus.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });

  useEffect(() => {
    const el = dialog.current;
    const focusables = () => (el ? [...el.querySelectorAll<HTMLElement>(FOCUSABLE)] : []);
    if (el && !el.contains(document.activeElement)) focusables()[0]?.focus();

    const onKey = (e: KeyboardEvent) => {
      if (!el) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        close.current();
        return;
      }
      if (e.key !== "Tab") return;
      const items = focusables();
      if (items.length === 0) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = el.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    // On the document, so the keys work also when a click inside left focus on no control.
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      // Focus goes back to the opener; one that was drawn anew meanwhile (a list re-created when the
      // dialog opened) is found again by its accessible name.
      const label = opener?.getAttribute("aria-label");
      const target = opener?.isConnected ? opener : label ? document.querySelector<HTMLElement>(`${opener!.tagName}[aria-label="${CSS.escape(label)}"]`) : null;
      target?.focus({ preventScroll: true });
    };
  }, [opener]);

  return dialog;
}
