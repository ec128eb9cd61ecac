import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTransientText } from "../hooks/useTransientText";
import { spacers, useWindowedList } from "../hooks/useWindowedList";
import { copyText } from "../lib/clipboard";
import { KIND_LABELS, logCopyText, logCsv, logFileName, logLineText } from "../lib/commLogText";
import { downloadText } from "../lib/download";
import { fileStamp, shortTime } from "../lib/timeText";
import type { LogEntry, LogKind } from "../types/log";
import "./CommLog.css";
import { ExportMenu } from "./ExportMenu";
import "./logToolbar.css";

/** The view draws at most this many lines; copies and exports take every filtered line. */
export const SHOWN_LINES = 500;

const COPIED_MARK_MS = 800;

/** A one-line entry's height; longer messages wrap and are measured as they are drawn. */
const LINE_HEIGHT = 20;

// No button filters error lines: they show only under "All".
const FILTERS: { label: string; kind: LogKind | null }[] = [
  { label: "All", kind: null },
  { label: "TX", kind: "tx" },
  { label: "RX", kind: "rx" },
  { label: "Info", kind: "info" },
];

// Lines are immutable records; a key per record lets React keep the drawn lines when the oldest go.
const lineKeys = new WeakMap<LogEntry, number>();
let nextLineKey = 0;
function lineKey(e: LogEntry): number {
  let k = lineKeys.get(e);
  if (k === undefined) lineKeys.set(e, (k = nextLineKey++));
  return k;
}

interface LogLineProps {
  entry: LogEntry;
  copied: boolean;
  onCopy: (e: LogEntry) => void;
}

const LogLine = memo(function LogLine({ entry, copied, onCopy }: LogLineProps) {
  return (
    <div className="comm-log__line" title="Click to copy" onClick={() => onCopy(entry)}>
      <span className="comm-log__time">{shortTime(entry.timestamp)}</span>
      <span className={`comm-log__kind comm-log__kind--${entry.direction}`}>{KIND_LABELS[entry.direction]}</span>
      <span className="comm-log__msg">{entry.message}</span>
      {copied && <span className="comm-log__copied">Copied</span>}
    </div>
  );
});

interface CommLogProps {
  entries: LogEntry[];
  /** Receives the exported file's name. */
  onExport: (fileName: string) => void;
  onClear: () => void;
}

export function CommLog({ entries, onExport, onClear }: CommLogProps) {
  const [filter, setFilter] = useState<LogKind | null>(null);
  const [status, showStatus] = useTransientText();
  const [copied, setCopied] = useState<LogEntry | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const body = useRef<HTMLDivElement>(null);

  const filtered = useMemo(() => (filter ? entries.filter((e) => e.direction === filter) : entries), [entries, filter]);
  const shown = filtered.length > SHOWN_LINES ? filtered.slice(filtered.length - SHOWN_LINES) : filtered;
  const hidden = filtered.length - shown.length;
  const newest = filtered[filtered.length - 1];

  // Only the lines in view are drawn; the line that counts the hidden ones comes first.
  const lead = hidden > 0 ? 1 : 0;
  const count = shown.length + lead;
  const list = useWindowedList({
    count,
    scroller: body,
    rowHeight: LINE_HEIGHT,
    getItemKey: (i) => (i < lead ? "hidden" : lineKey(shown[i - lead])),
  });
  const { before, after } = spacers(list);

  // Follow new lines. Once the store holds its 5000 lines the count no longer grows, so the newest
  // line is watched as well: the view keeps following a full log.
  useEffect(() => {
    if (count > 0) list.scrollToIndex(count - 1, { align: "end", behavior: "smooth" });
  }, [list, count, newest]);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copyLine = useCallback(async (e: LogEntry) => {
    // The mark shows only once the clipboard took the text.
    if (!(await copyText(logLineText(e)))) return;
    clearTimeout(copiedTimer.current);
    setCopied(e);
    copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MARK_MS);
  }, []);

  const copyAll = () => {
    void copyText(logCopyText(filtered));
    showStatus("Copied to clipboard", 1500);
  };

  const exportCsv = () => {
    const file = logFileName(fileStamp());
    downloadText(file, logCsv(filtered), "text/csv");
    showStatus(`Saved: ~/Downloads/${file}`, 3000);
    onExport(file);
  };

  return (
    <div className="comm-log">
      <div className="log-toolbar">
        <span className="log-toolbar__title">Communication Log</span>
        {FILTERS.map((f) => (
          <button key={f.label} type="button" className="log-btn" aria-pressed={filter === f.kind} onClick={() => setFilter(f.kind)}>
            {f.label}
          </button>
        ))}
        <span className="log-toolbar__spacer" />
        {status && (
          <span className="log-toolbar__status" role="status">
            {status}
          </span>
        )}
        {entries.length > 0 && (
          <>
            <button type="button" className="log-btn" onClick={onClear}>
              Clear
            </button>
            <ExportMenu onCopyAll={copyAll} onExportCsv={exportCsv} />
          </>
        )}
      </div>
      <div className="comm-log__body mono" ref={body} role="log" aria-label="Communication log entries">
        {entries.length === 0 ? (
          <div className="log-empty">Communication log will appear here</div>
        ) : filtered.length === 0 ? (
          <div className="log-empty">No matching entries</div>
        ) : (
          <>
            <div style={{ height: before }} aria-hidden="true" />
            {list.getVirtualItems().map((item) => (
              <div key={item.key} data-index={item.index} ref={list.measureElement}>
                {item.index < lead ? (
                  <div className="comm-log__hidden">{hidden} older entries hidden</div>
                ) : (
                  <LogLine entry={shown[item.index - lead]} copied={copied === shown[item.index - lead]} onCopy={copyLine} />
                )}
              </div>
            ))}
            <div style={{ height: after }} aria-hidden="true" />
          </>
        )}
      </div>
    </div>
  );
}
