import { builtInDeviceTemplates } from "../lib/builtInDeviceTemplates";
import { findTemplate, formatLiveValue, templateWordCount } from "../lib/templateHelpers";
import { useAppStore } from "../store/useAppStore";
import type { SimDeviceProfile } from "../types/backend";
import "./DeviceTemplatePanel.css";

/** The list value of "+ New Custom..."; template ids are never empty and never start with a blank. */
const NEW_CUSTOM = " new";

const SPEEDS = [
  { label: "0.5s", ms: 500 },
  { label: "1s", ms: 1000 },
  { label: "2s", ms: 2000 },
  { label: "5s", ms: 5000 },
];

interface DeviceTemplatePanelProps {
  applyProfile: (template: SimDeviceProfile) => void;
  toggleSimulation: () => void;
  /** Saving is the dialog's; the panel only opens it. */
  saveCustomTemplate: () => void;
}

/** The right column in slave mode: choose a device template, play its simulation, watch its values. */
export function DeviceTemplatePanel({ applyProfile, toggleSimulation }: DeviceTemplatePanelProps) {
  const profile = useAppStore((s) => s.activeProfile);
  const custom = useAppStore((s) => s.customTemplates);
  const running = useAppStore((s) => s.slaveRunning);
  const simRunning = useAppStore((s) => s.simRunning);
  const simSpeed = useAppStore((s) => s.simSpeed);
  const simValues = useAppStore((s) => s.simValues);
  const dialogOpen = useAppStore((s) => s.showCustomDialog);

  const choose = (value: string) => {
    if (value === NEW_CUSTOM) {
      useAppStore.getState().setShowCustomDialog(true);
      return;
    }
    const template = value === "" ? undefined : findTemplate(value, custom);
    if (template) applyProfile(template);
  };

  return (
    <div className="template-panel">
      <h3 className="section-title">Device Template</h3>
      {/* WebKit fires no change when the user picks the position picked last, even if the list or the
          selection changed since (a template saved, the dialog opened and closed); a new element for
          each list, choice and dialog forgets that position. */}
      <select
        key={JSON.stringify([profile?.id, custom.map((t) => t.id), dialogOpen])}
        className="select"
        aria-label="Device template"
        value={profile?.id ?? ""}
        onChange={(e) => choose(e.target.value)}
      >
        <option value="">Select device...</option>
        <optgroup label="Built-in">
          {builtInDeviceTemplates.map((t) => (
            <option key={t.id} value={t.id}>
              {t.manufacturer} {t.model}
            </option>
          ))}
        </optgroup>
        {custom.length > 0 && (
          <optgroup label="Custom">
            {custom.map((t) => (
              <option key={t.id} value={t.id}>
                {t.model}
              </option>
            ))}
          </optgroup>
        )}
        <option value={NEW_CUSTOM}>+ New Custom...</option>
      </select>

      {profile && (
        <p className="template-panel__about">
          {profile.description}
          <br />
          Base address: {profile.baseAddress} | {profile.registers.length} params, {templateWordCount(profile)} u16 regs
        </p>
      )}

      {profile && running && (
        <div className="template-panel__sim">
          <button
            type="button"
            className={simRunning ? "btn-primary btn-danger" : "btn-primary"}
            onClick={toggleSimulation}
          >
            {simRunning ? "❚❚ Pause" : "▶ Play"}
          </button>
          <select
            className="select template-panel__speed"
            aria-label="Simulation tick"
            value={simSpeed}
            onChange={(e) => useAppStore.getState().setSimSpeed(Number(e.target.value))}
          >
            {SPEEDS.map((s) => (
              <option key={s.ms} value={s.ms}>
                {s.label}
              </option>
            ))}
          </select>
        </div>
      )}

      {profile && simValues.length > 0 && (
        <section aria-label="Live Values">
          <h3 className="section-title template-panel__live-title">Live Values</h3>
          <ul className="template-panel__live mono">
            {profile.registers.map((def, i) => (
              <li key={i}>
                <span className="template-panel__live-name">{def.name}</span>
                <span className="template-panel__live-value">{formatLiveValue(def, simValues[i])}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
