import type { MutableRefObject } from "react";
import { invoke } from "../ipc/commands";
import { hexWord } from "../lib/hex";
import { REGISTER_AREAS } from "../lib/uiConstants";
import { useAppStore } from "../store/useAppStore";
import type { RegisterArea } from "../types/blocks";
import type { BusScanResult } from "../types/serial";
import "./SerialForm.css";

const AREA_LABELS: Record<RegisterArea, string> = { holding: "Holding", input: "Input", coil: "Coil", discrete: "Discrete" };

interface BusScannerProps {
  busScanning: boolean;
  busScanResults: BusScanResult[];
  busScanAddr: number;
  busScanArea: RegisterArea;
  busScanStart: number;
  busScanEnd: number;
  showBusScanner: boolean;
  /** Set by the master's disconnect while a scan runs; cleared at the scan's end and by a click on a result. */
  disconnectDuringScanRef: MutableRefObject<boolean>;
  onScan: () => void;
  setBusScanAddr: (v: number) => void;
  setBusScanArea: (v: RegisterArea) => void;
  setBusScanStart: (v: number) => void;
  setBusScanEnd: (v: number) => void;
  onToggleShow: () => void;
}

/** Looks for unit ids on a serial line by reading one register from each. */
export function BusScanner(p: BusScannerProps) {
  const { disconnectDuringScanRef } = p;
  const pick = (r: BusScanResult) => {
    const { setRtuUnitId, addLog } = useAppStore.getState();
    setRtuUnitId(r.unit_id);
    addLog("info", `Selected Unit ID ${r.unit_id} — reconnecting…`);
    disconnectDuringScanRef.current = false;
  };
  const stop = () => {
    invoke("stop_scan_bus").catch((error) => console.error("stop_scan_bus failed:", error));
  };

  return (
    <section className="serial-form" aria-label="Bus Scanner">
      <div className="bus-scanner__head">
        <h3 className="section-title">Bus Scanner</h3>
        <button type="button" className="icon-btn" aria-expanded={p.showBusScanner} aria-label="Bus Scanner" onClick={p.onToggleShow}>
          {p.showBusScanner ? "−" : "+"}
        </button>
      </div>
      {p.showBusScanner && (
        <>
          <div className="serial-form__row3">
            <div className="serial-form__field">
              <label htmlFor="bus-addr">Reg Addr</label>
              <input id="bus-addr" className="text-input" type="number" value={p.busScanAddr} disabled={p.busScanning} onChange={(e) => p.setBusScanAddr(Number(e.target.value))} />
            </div>
            <div className="serial-form__field">
              <label htmlFor="bus-start">Start ID</label>
              <input
                id="bus-start"
                className="text-input"
                type="number"
                min={1}
                max={247}
                value={p.busScanStart}
                disabled={p.busScanning}
                onChange={(e) => p.setBusScanStart(Number(e.target.value))}
              />
            </div>
            <div className="serial-form__field">
              <label htmlFor="bus-end">End ID</label>
              <input
                id="bus-end"
                className="text-input"
                type="number"
                min={1}
                max={247}
                value={p.busScanEnd}
                disabled={p.busScanning}
                onChange={(e) => p.setBusScanEnd(Number(e.target.value))}
              />
            </div>
          </div>
          <div className="serial-form__field">
            <label htmlFor="bus-area">Area</label>
            <select id="bus-area" className="select" value={p.busScanArea} disabled={p.busScanning} onChange={(e) => p.setBusScanArea(e.target.value as RegisterArea)}>
              {REGISTER_AREAS.map((a) => (
                <option key={a} value={a}>
                  {AREA_LABELS[a]}
                </option>
              ))}
            </select>
          </div>
          {p.busScanning ? (
            <button type="button" className="bus-scanner__stop" onClick={stop}>
              Stop Scan
            </button>
          ) : (
            <button type="button" className="btn-primary" onClick={p.onScan}>
              Scan Bus
            </button>
          )}
          {p.busScanResults.length > 0 && (
            <div className="bus-scanner__results">
              <table>
                <thead>
                  <tr>
                    <th className="th-sticky num">ID</th>
                    <th className="th-sticky">Value</th>
                    <th className="th-sticky">Hex</th>
                  </tr>
                </thead>
                <tbody className="mono">
                  {p.busScanResults.map((r) => (
                    <tr key={r.unit_id} onClick={() => pick(r)}>
                      <td className="num">{r.unit_id}</td>
                      <td>{r.value}</td>
                      <td>0x{hexWord(r.value & 0xffff)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </>
      )}
    </section>
  );
}
