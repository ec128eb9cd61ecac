import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTransientText } from "../hooks/useTransientText";
import { listen, type UnlistenFn } from "../ipc";
import { appendCapped } from "../lib/cappedList";
import { copyText } from "../lib/clipboard";
import { downloadText } from "../lib/download";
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

function TableHead({ labels }: { labels: string[] }) {
  return (
    <thead>
      <tr>
        {labels.map((h) => (
          <th key={h} className="th-sticky">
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
        <td className="traffic__data">{expanded ? "" : e.data}</td>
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
    keep(listen("tcp-event", (ev) => live && setTcp((l) => appendCapped(l, [{ ...ev.payload, seq: seq++ }], TRAFFIC_LIMIT))));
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

  useEffect(() => {
    const el = scroller.current;
    if (auto && el) el.scrollTop = el.scrollHeight;
  }, [auto, traffic, tcp, direction, text, subTab]);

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
        {subTab === "modbus" ? (
          <table className="traffic__table" aria-label="Modbus traffic">
            <TableHead labels={["Time", "Δ", "Dir", "FC", "Addr", "Len", "Data"]} />
            <tbody>
              {shown.map((e, i) => (
                <TrafficRow key={e.seq} entry={e} delta={deltaText(e.timestamp, shown[i - 1]?.timestamp)} expanded={expanded.has(e.seq)} onToggle={toggle} />
              ))}
            </tbody>
          </table>
        ) : tcp.length === 0 ? (
          <div className="log-empty">TCP events will appear here when connected.</div>
        ) : (
          <table className="traffic__table" aria-label="TCP events">
            <TableHead labels={["Time", "Event", "Detail"]} />
            <tbody>
              {tcp.map((e) => (
                <tr key={e.seq}>
                  <td>{longTime(e.timestamp)}</td>
                  <td className={`tone-${eventTone(e.event_type)}`}>{e.event_type}</td>
                  <td>{e.detail}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}
