import { useAppStore } from "../store/useAppStore";

/** "Master" / "Slave": sets `mode`; the slave's segment carries " ●" while the slave runs. */
export function ModeSwitch() {
  const mode = useAppStore((s) => s.mode);
  const setMode = useAppStore((s) => s.setMode);
  const slaveRunning = useAppStore((s) => s.slaveRunning);
  return (
    <div className="seg-switch" role="group" aria-label="Mode">
      <button type="button" aria-pressed={mode === "master"} onClick={() => setMode("master")}>
        Master
      </button>
      <button type="button" aria-pressed={mode === "slave"} onClick={() => setMode("slave")}>
        {slaveRunning ? "Slave ●" : "Slave"}
      </button>
    </div>
  );
}
