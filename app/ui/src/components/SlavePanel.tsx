import type { ReactNode } from "react";
import { useAppStore } from "../store/useAppStore";
import { ModeSwitch } from "./ModeSwitch";
import { NumberField } from "./NumberField";
import "./SlavePanel.css";

interface SlavePanelProps {
  onSlaveStart: () => void;
  onSlaveStop: () => void;
  /** The serial form, shown instead of the TCP fields while the transport is "rtu". */
  serialForm?: ReactNode;
}

/** The left column in slave mode: mode, transport, the slave's settings and its start and stop. */
export function SlavePanel({ onSlaveStart, onSlaveStop, serialForm }: SlavePanelProps) {
  const running = useAppStore((s) => s.slaveRunning);
  const transport = useAppStore((s) => s.slaveTransport);
  const port = useAppStore((s) => s.slavePort);
  const unitId = useAppStore((s) => s.slaveUnitId);
  const regCount = useAppStore((s) => s.slaveRegCount);
  const pollMs = useAppStore((s) => s.slavePollMs);
  const regsRead = useAppStore((s) => s.slaveRegs.length);
  const set = useAppStore.getState;

  const field = (label: string, value: number, onChange: (v: number) => void, locked: boolean, extra?: { min: number; step: number }) => (
    <label className="slave-panel__field">
      <span className="slave-panel__label">{label}</span>
      <NumberField label={label} value={value} onChange={onChange} disabled={locked} min={extra?.min} step={extra?.step} />
    </label>
  );

  return (
    <div className="slave-panel">
      <ModeSwitch />
      <div className="seg-switch" role="group" aria-label="Slave transport">
        <button type="button" aria-pressed={transport === "tcp"} onClick={() => set().setSlaveTransport("tcp")}>
          TCP
        </button>
        <button type="button" aria-pressed={transport === "rtu"} onClick={() => set().setSlaveTransport("rtu")}>
          RTU
        </button>
      </div>
      <section className="slave-panel__form" aria-label="Slave settings">
        {transport === "tcp" ? (
          <>
            <h3 className="section-title">Slave Server</h3>
            {field("TCP Port", port, (v) => set().setSlavePort(v), running)}
            {field("Unit ID", unitId, (v) => set().setSlaveUnitId(v), running)}
          </>
        ) : (
          serialForm
        )}
        {field("Registers", regCount, (v) => set().setSlaveRegCount(v), running)}
        {field("Refresh (ms)", pollMs, (v) => set().setSlavePollMs(v), false, { min: 100, step: 100 })}
        <button
          type="button"
          className={running ? "btn-primary btn-danger" : "btn-primary"}
          onClick={running ? onSlaveStop : onSlaveStart}
        >
          {running ? "Stop Server" : "Start Server"}
        </button>
      </section>
      {running && (
        <section aria-label="Registers">
          <h3 className="section-title">Registers ({regsRead})</h3>
          <p className="slave-panel__hint">Tap any register to edit its value. External masters can read/write via FC03/FC06/FC16.</p>
        </section>
      )}
    </div>
  );
}
