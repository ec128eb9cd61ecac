import { useModalDialog } from "../hooks/useModalDialog";
import { canSaveCustomTemplate, emptyCustomReg } from "../lib/templateHelpers";
import { useAppStore } from "../store/useAppStore";
import type { SimRegisterDef } from "../types/backend";
import "./CustomTemplateDialog.css";
import { NumberField } from "./NumberField";

interface CustomTemplateDialogProps {
  onSave: () => void;
}

const NUMBER_FIELDS: { key: "initial" | "min" | "max"; label: string }[] = [
  { key: "initial", label: "Init" },
  { key: "min", label: "Min" },
  { key: "max", label: "Max" },
];

/** Defines a device template of the user's own: a name and a list of registers. */
export function CustomTemplateDialog({ onSave }: CustomTemplateDialogProps) {
  const name = useAppStore((s) => s.customName);
  const regs = useAppStore((s) => s.customRegs);
  const { setCustomName, setCustomRegs, setShowCustomDialog } = useAppStore.getState();
  const dialog = useModalDialog<HTMLDivElement>(() => setShowCustomDialog(false));

  const update = (i: number, change: Partial<SimRegisterDef>) => setCustomRegs(regs.map((r, j) => (j === i ? { ...r, ...change } : r)));

  return (
    <div className="template-dialog__overlay" onMouseDown={(e) => e.target === e.currentTarget && setShowCustomDialog(false)}>
      <div ref={dialog} className="template-dialog" role="dialog" aria-modal="true" aria-label="Custom device template">
        <h2 className="template-dialog__title">Custom Device Template</h2>
        <label className="template-dialog__field">
          <span className="template-dialog__label">Template Name</span>
          <input className="text-input" placeholder="My Device" value={name} onChange={(e) => setCustomName(e.target.value)} />
        </label>
        <h3 className="section-title">Registers</h3>
        {regs.length > 0 && (
          <div className="template-dialog__row template-dialog__heads" aria-hidden="true">
            <span>Name</span>
            <span>Unit</span>
            {NUMBER_FIELDS.map((f) => (
              <span key={f.key}>{f.label}</span>
            ))}
            <span />
          </div>
        )}
        <ul className="template-dialog__rows">
          {regs.map((r, i) => (
            <li key={i} className="template-dialog__row">
              <input className="text-input" placeholder="Name" aria-label="Name" value={r.name} onChange={(e) => update(i, { name: e.target.value })} />
              <input className="text-input" placeholder="Unit" aria-label="Unit" value={r.unit} onChange={(e) => update(i, { unit: e.target.value })} />
              {NUMBER_FIELDS.map((f) => (
                <NumberField key={f.key} label={f.label} value={r[f.key]} onChange={(v) => update(i, { [f.key]: v })} />
              ))}
              <button type="button" className="icon-btn" aria-label="Remove register" onClick={() => setCustomRegs(regs.filter((_, j) => j !== i))}>
                ×
              </button>
            </li>
          ))}
        </ul>
        <button type="button" className="template-dialog__add" onClick={() => setCustomRegs([...regs, emptyCustomReg()])}>
          + Add Register
        </button>
        <button type="button" className="btn-primary" disabled={!canSaveCustomTemplate(name, regs)} onClick={onSave}>
          Save Template
        </button>
      </div>
    </div>
  );
}
