import { useAppStore } from "../store/useAppStore";
import { LineSettings } from "./BaudRateField";
import "./SerialForm.css";

interface MasterSerialFormProps {
  connected: boolean;
  onAutoDetect: () => void;
  onConnect: () => void;
  onDisconnect: () => void;
}

/** "Serial Port": the master's serial line settings and its connect button. */
export function MasterSerialForm({ connected, onAutoDetect, onConnect, onDisconnect }: MasterSerialFormProps) {
  const s = useAppStore();
  const noPort = s.rtuPort === "";
  const lineLocked = connected || s.rtuPortManual;
  const autoClasses = ["serial-form__auto"];
  if (noPort || connected) autoClasses.push("serial-form__auto--faded");
  if (s.autoDetecting) autoClasses.push("serial-form__auto--busy");

  return (
    <section className="serial-form" aria-label="Serial Port">
      <h3 className="section-title">Serial Port</h3>
      <div className="serial-form__field">
        <label htmlFor="rtu-port">Port</label>
        <div className="serial-form__inline">
          {s.rtuPortManual ? (
            <input
              id="rtu-port"
              className="text-input"
              type="text"
              placeholder="/dev/ttys087"
              value={s.rtuPort}
              disabled={connected}
              onChange={(e) => s.setRtuPort(e.target.value)}
            />
          ) : (
            <select id="rtu-port" className="select" value={s.rtuPort} disabled={connected} onChange={(e) => s.setRtuPort(e.target.value)}>
              <option value="">Select port…</option>
              {s.serialPorts.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          )}
          <button
            type="button"
            className="icon-btn serial-form__toggle"
            aria-pressed={s.rtuPortManual}
            title={s.rtuPortManual ? "Switch to dropdown" : "Enter path manually (e.g. virtual PTY)"}
            aria-label={s.rtuPortManual ? "Switch to dropdown" : "Enter path manually (e.g. virtual PTY)"}
            disabled={connected}
            onClick={() => {
              s.setRtuPortManual(!s.rtuPortManual);
              s.setRtuPort("");
            }}
          >
            {s.rtuPortManual ? "⌨" : "✎"}
          </button>
          <button type="button" className={autoClasses.join(" ")} disabled={connected || noPort || s.autoDetecting} onClick={onAutoDetect}>
            {s.autoDetecting ? "…" : "Auto"}
          </button>
        </div>
      </div>
      <LineSettings
        idPrefix="rtu"
        baud={s.rtuBaud}
        dataBits={s.rtuDataBits}
        stopBits={s.rtuStopBits}
        parity={s.rtuParity}
        onBaud={s.setRtuBaud}
        onDataBits={s.setRtuDataBits}
        onStopBits={s.setRtuStopBits}
        onParity={s.setRtuParity}
        locked={lineLocked}
        dimmed={s.rtuPortManual}
      />
      <div className="serial-form__row3 serial-form__row3--timing">
        <div className="serial-form__field">
          <label htmlFor="rtu-unit">Unit ID</label>
          <input id="rtu-unit" className="text-input" type="number" value={s.rtuUnitId} disabled={connected} onChange={(e) => s.setRtuUnitId(Number(e.target.value))} />
        </div>
        <div className="serial-form__field">
          <label htmlFor="rtu-timeout" title="Timeout (ms)">
            Timeout (ms)
          </label>
          <input
            id="rtu-timeout"
            className="text-input"
            type="number"
            min={100}
            step={100}
            value={s.rtuTimeout}
            disabled={connected}
            onChange={(e) => s.setRtuTimeout(Number(e.target.value))}
          />
        </div>
        <div className="serial-form__field">
          <label htmlFor="rtu-poll">Poll (ms)</label>
          <input
            id="rtu-poll"
            className="text-input"
            type="number"
            min={50}
            step={50}
            value={s.rtuPollInterval}
            disabled={connected}
            onChange={(e) => s.setRtuPollInterval(Number(e.target.value))}
          />
        </div>
      </div>
      {connected ? (
        <button type="button" className="btn-primary btn-danger" onClick={onDisconnect}>
          Disconnect
        </button>
      ) : (
        <button type="button" className="btn-primary" onClick={onConnect}>
          Connect RTU
        </button>
      )}
    </section>
  );
}
