import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTransientText } from "../hooks/useTransientText";
import { spacers, useWindowedList } from "../hooks/useWindowedList";
import { listen, type UnlistenFn } from "../ipc";
import { appendCapped } from "../lib/cappedList";
import { copyText } from "../lib/clipboard";
import { downloadText } from "../lib/download";
import { printableText } from "../lib/printableText";
import { fileStamp, longTime } from "../lib/timeText";
import {
  addressDetail,
  addressRange,
  chipText,
  deltaText,
  eventTone,
  frameItems,
  functionDetail,
  functionName,
  hasFrameItems,
  matchesTrafficFilter,
  registersDetail,
  tcpCopyText,
  tcpCsv,
  tcpFileName,
  trafficCopyText,
  trafficCsv,
  trafficFileName,
} from "../lib/trafficText";
import type { TcpEvent, TrafficEntry } from "../types/backend";
import { ExportMenu } from "./ExportMenu";
import "./logToolbar.css";
import "./TrafficLog.css";

/** Each list keeps the newest this many records. */
export const TRAFFIC_LIMIT = 500;

/** A record with the number it arrived as: the key of its row and of its expanded state. */
type Numbered<T> = T & { seq: number };

type SubTab = "modbus" | "tcp";
type Direction = "TX" | "RX";

/** A collapsed row's height; expanded rows are measured as they are drawn. */
const ROW_HEIGHT = 20;

/**
 * Column widths: only the rows in view are drawn, so the columns cannot size to the content of all
 * of them; fixed widths keep them still while the view scrolls. The last column takes the rest.
 */
const MODBUS_COLUMNS: [string, string | undefined][] = [
  ["Time", "104px"],
  ["Δ", "64px"],
  ["Dir", "40px"],
  ["FC", "124px"],
  ["Addr", "104px"],
  ["Len", "56px"],
  ["Data", undefined],
];
const TCP_COLUMNS: [string, string | undefined][] = [
  ["Time", "104px"],
  ["Event", "140px"],
  ["Detail", undefined],
];

function TableHead({ columns }: { columns: [string, string | undefined][] }) {
  return (
    <thead>
      <tr>
        {columns.map(([h, width]) => (
          <th key={h} className="th-sticky" style={{ width }}>
            {h}
          </th>
        ))}
      </tr>
    </thead>
  );
}

interface FrameDetailsProps {
  entry: TrafficEntry;
}

function FrameDetails({ entry: e }: FrameDetailsProps) {
  const items = hasFrameItems(e.data) ? frameItems(e.data) : [];
  const dirTone = e.direction === "TX" ? "warn" : "accent";
  return (
    <div className="frame-details">
      <dl className="frame-details__fields">
        <dt>Direction:</dt>
        <dd className={`tone-${dirTone}`}>{e.direction}</dd>
        <dt>Function:</dt>
        <dd>{functionDetail(e.function_code)}</dd>
        <dt>Address:</dt>
        <dd>{addressDetail(e.address, e.length)}</dd>
        <dt>Registers:</dt>
        <dd>{registersDetail(e.length)}</dd>
        <dt>Time:</dt>
        <dd>{new Date(e.timestamp).toISOString()}</dd>
        {!hasFrameItems(e.data) && e.data !== "" && (
          <>
            <dt>Data:</dt>
            <dd>{e.data}</dd>
          </>
        )}
      </dl>
      {items.length > 0 && (
        <div className="frame-details__chips" aria-label="Frame data">
          {items.map((item, i) => (
            <span key={i} className="frame-details__chip">
              {chipText(item)}
            </span>
          ))}
        </div>
      )}
    </div>
  );
}

interface TrafficRowProps {
  entry: Numbered<TrafficEntry>;
  delta: string;
  expanded: boolean;
  onToggle: (seq: number) => void;
}

const TrafficRow = memo(function TrafficRow({ entry: e, delta, expanded, onToggle }: TrafficRowProps) {
  const tx = e.direction === "TX";
  return (
    <>
      <tr
        className={tx ? "traffic__row" : "traffic__row traffic__row--rx"}
        title="Click to expand frame details"
        aria-expanded={expanded}
        onClick={() => onToggle(e.seq)}
      >
        <td>{longTime(e.timestamp)}</td>
        <td className="traffic__delta">{delta}</td>
        <td className={tx ? "tone-warn" : "tone-accent"}>{tx ? "→" : "←"}</td>
        <td>{functionName(e.function_code)}</td>
        <td>{addressRange(e.address, e.length)}</td>
        <td>{e.length}</td>
        <td className="traffic__data">{expanded ? "" : <span className="traffic__data-text">{e.data}</span>}</td>
      </tr>
      {expanded && (
        <tr className="traffic__details-row">
          <td colSpan={7}>
            <FrameDetails entry={e} />
          </td>
        </tr>
      )}
    </>
  );
});

/**
 * The master's requests and responses ("traffic-log") and its connection events ("tcp-event"), heard
 * only while this view exists: records emitted before it was created are not shown.
 */
export function TrafficLog() {
  const [traffic, setTraffic] = useState<Numbered<TrafficEntry>[]>([]);
  const [tcp, setTcp] = useState<Numbered<TcpEvent>[]>([]);
  const [subTab, setSubTab] = useState<SubTab>("modbus");
  const [direction, setDirection] = useState<Direction | null>(null);
  const [text, setText] = useState("");
  const [auto, setAuto] = useState(true);
  // Expanded rows are remembered by record, not by position: records keep arriving and the oldest
  // go, so a position would move the details panel under a different frame at every poll.
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set());
  const [status, showStatus] = useTransientText();
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    let seq = 0;
    const stops: UnlistenFn[] = [];
    const keep = (p: Promise<UnlistenFn>) =>
      p.then(
        (stop) => (live ? stops.push(stop) : stop()),
        () => {}, // a listening that fails to start leaves the view empty
      );
    keep(listen("traffic-log", (ev) => live && setTraffic((l) => appendCapped(l, [{ ...ev.payload, seq: seq++ }], TRAFFIC_LIMIT))));
    // An event's detail quotes the system's or a peer's text: kept to one short line, as the log keeps its lines.
    keep(listen("tcp-event", (ev) => live && setTcp((l) => appendCapped(l, [{ ...ev.payload, detail: printableText(ev.payload.detail), seq: seq++ }], TRAFFIC_LIMIT))));
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, []);

  const shown = useMemo(() => traffic.filter((e) => matchesTrafficFilter(e, direction, text)), [traffic, direction, text]);
  const anyExpanded = useMemo(() => traffic.some((e) => expanded.has(e.seq)), [traffic, expanded]);

  const toggle = useCallback(
    (seq: number) =>
      setExpanded((s) => {
        const next = new Set(s);
        if (!next.delete(seq)) next.add(seq);
        return next;
      }),
    [],
  );

  // Only the rows in view are drawn, under the sticky header.
  const rows = subTab === "modbus" ? shown : tcp;
  const [headHeight, setHeadHeight] = useState(0);
  const empty = rows.length === 0;
  useLayoutEffect(() => setHeadHeight(scroller.current?.querySelector("thead")?.offsetHeight ?? 0), [subTab, empty]);
  const list = useWindowedList({ count: rows.length, scroller, rowHeight: ROW_HEIGHT, offset: headHeight, getItemKey: (i) => rows[i]?.seq ?? i });
  const { before, after } = spacers(list, headHeight);

  useEffect(() => {
    if (auto && rows.length > 0) list.scrollToIndex(rows.length - 1, { align: "end" });
  }, [list, auto, rows, traffic, tcp, direction, text, subTab]);

  const clear = () => {
    setTraffic([]);
    setTcp([]);
    setExpanded(new Set());
  };

  const copyAll = () => {
    void copyText(subTab === "modbus" ? trafficCopyText(shown) : tcpCopyText(tcp));
    showStatus("Copied to clipboard", 1500);
  };

  const exportCsv = () => {
    const stamp = fileStamp();
    const file = subTab === "modbus" ? trafficFileName(stamp) : tcpFileName(stamp);
    downloadText(file, subTab === "modbus" ? trafficCsv(shown) : tcpCsv(tcp), "text/csv");
    showStatus(`Saved: ${file}`, 3000);
  };

  const count = subTab === "modbus" ? shown.length : tcp.length;

  return (
    <div className="traffic">
      <div className="log-toolbar">
        <button type="button" className="log-btn log-btn--fill" aria-pressed={subTab === "modbus"} onClick={() => setSubTab("modbus")}>
          Modbus
        </button>
        <button type="button" className="log-btn log-btn--fill" aria-pressed={subTab === "tcp"} onClick={() => setSubTab("tcp")}>
          TCP
        </button>
        <span className="traffic__count" aria-label="Entries shown">
          ({count})
        </span>
        <span className="log-toolbar__spacer" />
        {subTab === "modbus" && (
          <>
            {([null, "TX", "RX"] as const).map((d) => (
              <button key={d ?? "All"} type="button" className="log-btn" aria-pressed={direction === d} onClick={() => setDirection(d)}>
                {d ?? "All"}
              </button>
            ))}
            {anyExpanded && (
              <button type="button" className="log-btn" aria-label="Collapse all expanded rows" onClick={() => setExpanded(new Set())}>
                Collapse
              </button>
            )}
            <input
              className="text-input traffic__filter"
              type="text"
              placeholder="Filter..."
              aria-label="Filter traffic"
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          </>
        )}
        <label className="traffic__auto">
          <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
          Auto
        </label>
        {(traffic.length > 0 || tcp.length > 0) && <ExportMenu onCopyAll={copyAll} onExportCsv={exportCsv} />}
        {status && (
          <span className="log-toolbar__status" role="status">
            {status}
          </span>
        )}
        <button type="button" className="log-btn" aria-label="Clear all traffic" onClick={clear}>
          Clear
        </button>
      </div>
      <div className="traffic__body mono" ref={scroller}>
        {subTab === "tcp" && tcp.length === 0 ? (
          <div className="log-empty">TCP events will appear here when connected.</div>
        ) : (
          <>
            <div style={{ height: before }} aria-hidden="true" />
            {subTab === "modbus" ? (
              <table className="traffic__table" aria-label="Modbus traffic">
                <TableHead columns={MODBUS_COLUMNS} />
                {/* One body per record: a record and its details panel are measured together. */}
                {list.getVirtualItems().map(({ index, key }) => (
                  <tbody key={key} data-index={index} ref={list.measureElement}>
                    <TrafficRow
                      entry={shown[index]}
                      delta={deltaText(shown[index].timestamp, shown[index - 1]?.timestamp)}
                      expanded={expanded.has(shown[index].seq)}
                      onToggle={toggle}
                    />
                  </tbody>
                ))}
              </table>
            ) : (
              <table className="traffic__table" aria-label="TCP events">
                <TableHead columns={TCP_COLUMNS} />
                <tbody>
                  {list.getVirtualItems().map(({ index, key }) => (
                    <tr key={key} data-index={index} ref={list.measureElement}>
                      <td>{longTime(tcp[index].timestamp)}</td>
                      <td className={`tone-${eventTone(tcp[index].event_type)}`}>{tcp[index].event_type}</td>
                      <td>{tcp[index].detail}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            <div style={{ height: after }} aria-hidden="true" />
          </>
        )}
      </div>
    </div>
  );
}
