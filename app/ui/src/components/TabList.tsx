import type { ReactNode } from "react";

export interface TabItem<T extends string> {
  id: T;
  /** Also the tab's accessible name when it is text. */
  label: ReactNode;
}

interface TabListProps<T extends string> {
  tabs: TabItem<T>[];
  selected: T;
  onSelect: (id: T) => void;
  /** Accessible name of the strip. */
  label: string;
  className: string;
  tabClassName: string;
}

/** A strip of tab buttons; the selected one carries aria-selected for the style sheet and for assistive technology. */
export function TabList<T extends string>({ tabs, selected, onSelect, label, className, tabClassName }: TabListProps<T>) {
  return (
    <div className={className} role="tablist" aria-label={label}>
      {tabs.map((t) => (
        <button key={t.id} type="button" role="tab" aria-selected={selected === t.id} className={tabClassName} onClick={() => onSelect(t.id)}>
          {t.label}
        </button>
      ))}
    </div>
  );
}
