import { useEffect, useRef, useState } from "react";
import "./ExportMenu.css";

interface ExportMenuProps {
  onCopyAll: () => void;
  onExportCsv: () => void;
}

/** "Export", opening "Copy All to Clipboard" and "Export to CSV"; a press anywhere outside closes it. */
export function ExportMenu({ onCopyAll, onExportCsv }: ExportMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  const choose = (action: () => void) => () => {
    action();
    setOpen(false);
  };

  return (
    <div className="export-menu" ref={root}>
      <button type="button" className="log-btn" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        Export
      </button>
      {open && (
        <div className="export-menu__list" role="menu">
          <button type="button" role="menuitem" onClick={choose(onCopyAll)}>
            Copy All to Clipboard
          </button>
          <button type="button" role="menuitem" onClick={choose(onExportCsv)}>
            Export to CSV
          </button>
        </div>
      )}
    </div>
  );
}
