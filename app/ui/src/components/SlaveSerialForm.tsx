import { useAppStore } from "../store/useAppStore";
import { LineSettings } from "./BaudRateField";
import "./SerialForm.css";

/** The list value of the virtual-port entry; no serial port is named like this. */
const VIRTUAL = "\u0000virtual";

/** "Slave RTU": the port and line settings of a serial or virtual slave. */
export function SlaveSerialForm() {
  const s = useAppStore();
  const running = s.slaveRunning;
  const lineLocked = running || s.slaveRtuVirtualPort;

  const choose = (value: string) => {
    if (value === VIRTUAL) {
      s.setSlaveRtuVirtualPort(true);
      s.setSlaveRtuPort("");
    } else {
      s.setSlaveRtuVirtualPort(false);
      s.setSlaveRtuPort(value);
    }
  };

  return (
    <section className="serial-form" aria-label="Slave RTU">
      <h3 className="section-title">Slave RTU</h3>
      <div className="serial-form__field">
        <label htmlFor="slave-rtu-port">Serial Port</label>
        <select
          id="slave-rtu-port"
          className="select"
          value={s.slaveRtuVirtualPort ? VIRTUAL : s.slaveRtuPort}
          disabled={running}
          onChange={(e) => choose(e.target.value)}
        >
          <option value={VIRTUAL}>Virtual Port (PTY)</option>
          <option value="">Select port...</option>
          {s.serialPorts.map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
      </div>
      {running && s.slaveRtuVirtualPort && s.slaveVirtualPortPath !== "" && (
        <div className="serial-form__path">
          <code className="mono">{s.slaveVirtualPortPath}</code>
          <button type="button" className="serial-form__auto" onClick={() => void navigator.clipboard.writeText(s.slaveVirtualPortPath)}>
            Copy
          </button>
        </div>
      )}
      <LineSettings
        idPrefix="slave-rtu"
        baud={s.slaveRtuBaud}
        dataBits={s.slaveRtuDataBits}
        stopBits={s.slaveRtuStopBits}
        parity={s.slaveRtuParity}
        onBaud={s.setSlaveRtuBaud}
        onDataBits={s.setSlaveRtuDataBits}
        onStopBits={s.setSlaveRtuStopBits}
        onParity={s.setSlaveRtuParity}
        locked={lineLocked}
        dimmed={s.slaveRtuVirtualPort}
      />
    </section>
  );
}
