import { BAUD_PRESETS, isBaudPreset } from "../lib/serial";

interface BaudRateFieldProps {
  id: string;
  value: number;
  onChange: (baud: number) => void;
  disabled: boolean;
}

/** "Baud Rate": the presets and "Custom…" (0), or while the rate is no preset a number field with "✕" back to 9600. */
export function BaudRateField({ id, value, onChange, disabled }: BaudRateFieldProps) {
  return (
    <div className="serial-form__field">
      <label htmlFor={id}>Baud Rate</label>
      {isBaudPreset(value) ? (
        <select id={id} className="select" value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
          {BAUD_PRESETS.map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
          <option value={0}>Custom…</option>
        </select>
      ) : (
        <div className="serial-form__inline">
          <input
            id={id}
            className="text-input"
            type="number"
            placeholder="Custom baud"
            value={value === 0 ? "" : value}
            disabled={disabled}
            onChange={(e) => onChange(Number(e.target.value))}
          />
          <button type="button" className="icon-btn" title="Back to preset" aria-label="Back to preset" disabled={disabled} onClick={() => onChange(9600)}>
            ✕
          </button>
        </div>
      )}
    </div>
  );
}

interface LineFieldsProps {
  idPrefix: string;
  dataBits: number;
  stopBits: number;
  parity: string;
  onDataBits: (v: number) => void;
  onStopBits: (v: number) => void;
  onParity: (v: string) => void;
  disabled: boolean;
}

/** "Data" (7, 8), "Stop" (1, 2) and "Parity". */
export function LineFields({ idPrefix, dataBits, stopBits, parity, onDataBits, onStopBits, onParity, disabled }: LineFieldsProps) {
  return (
    <div className="serial-form__row3">
      <div className="serial-form__field">
        <label htmlFor={`${idPrefix}-data`}>Data</label>
        <select id={`${idPrefix}-data`} className="select" value={dataBits} disabled={disabled} onChange={(e) => onDataBits(Number(e.target.value))}>
          <option value={7}>7</option>
          <option value={8}>8</option>
        </select>
      </div>
      <div className="serial-form__field">
        <label htmlFor={`${idPrefix}-stop`}>Stop</label>
        <select id={`${idPrefix}-stop`} className="select" value={stopBits} disabled={disabled} onChange={(e) => onStopBits(Number(e.target.value))}>
          <option value={1}>1</option>
          <option value={2}>2</option>
        </select>
      </div>
      <div className="serial-form__field">
        <label htmlFor={`${idPrefix}-parity`}>Parity</label>
        <select id={`${idPrefix}-parity`} className="select" value={parity} disabled={disabled} onChange={(e) => onParity(e.target.value)}>
          <option value="none">None</option>
          <option value="even">Even</option>
          <option value="odd">Odd</option>
        </select>
      </div>
    </div>
  );
}

interface LineSettingsProps extends Omit<LineFieldsProps, "disabled"> {
  baud: number;
  onBaud: (baud: number) => void;
  /** Locked (running, connected or on a port that has no line settings). */
  locked: boolean;
  /** Dimmed to 40 %: the port has no line settings of its own (a typed or virtual port). */
  dimmed: boolean;
}

/** The line settings of either serial form: "Baud Rate", then "Data", "Stop" and "Parity". */
export function LineSettings({ baud, onBaud, locked, dimmed, ...line }: LineSettingsProps) {
  return (
    <div className={dimmed ? "serial-form serial-form__dimmed" : "serial-form"}>
      <BaudRateField id={`${line.idPrefix}-baud`} value={baud} onChange={onBaud} disabled={locked} />
      <LineFields {...line} disabled={locked} />
    </div>
  );
}
