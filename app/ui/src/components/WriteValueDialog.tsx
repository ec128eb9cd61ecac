import { useState, type FormEvent } from "react";
import { useModalDialog } from "../hooks/useModalDialog";
import "./WriteValueDialog.css";

/** The write dialog's types: value sent and label shown. */
export const WRITE_TYPES: readonly { value: string; label: string }[] = [
  { value: "int16", label: "Int16" },
  { value: "uint16", label: "UInt16" },
  { value: "int32", label: "Int32" },
  { value: "uint32", label: "UInt32" },
  { value: "float32", label: "Float32" },
  { value: "float64", label: "Float64" },
  { value: "bool", label: "Bool" },
  { value: "string", label: "String" },
];

interface WriteValueDialogProps {
  /** The tag's name, shown as a badge. */
  address: string;
  /** The tag's exact value in decimal ("" when it holds none): the field starts with it, so Write unchanged keeps the device's value. */
  currentValue: string;
  currentDataType?: string;
  onSubmit: (valueText: string, type: string) => void;
  onCancel: () => void;
}

/** A modal over a dimmed backdrop: choose the type and the value and write it to the tag. */
export function WriteValueDialog({ address, currentValue, currentDataType, onSubmit, onCancel }: WriteValueDialogProps) {
  const [type, setType] = useState(currentDataType || "float64");
  const [text, setText] = useState(currentValue);
  // A bit starts chosen as it stands (neither without a value, and writing then sends false).
  const [flag, setFlag] = useState<"true" | "false" | null>(currentValue === "" ? null : Number(currentValue) !== 0 ? "true" : "false");
  const dialog = useModalDialog<HTMLFormElement>(onCancel);
  const isBool = type === "bool";
  const canWrite = isBool || text !== "";

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (canWrite) onSubmit(isBool ? (flag ?? "") : text, type);
  };

  return (
    <div className="write-dialog__backdrop" onClick={onCancel}>
      <form ref={dialog} className="write-dialog" role="dialog" aria-modal="true" aria-labelledby="write-dialog-title" onClick={(e) => e.stopPropagation()} onSubmit={submit}>
        <div className="write-dialog__head">
          <h2 id="write-dialog-title" className="write-dialog__title">
            Write Value
          </h2>
          <span className="write-dialog__badge mono">{address}</span>
        </div>
        <label className="write-dialog__field">
          <span className="write-dialog__label">Type</span>
          <select className="select" value={type} onChange={(e) => setType(e.target.value)}>
            {WRITE_TYPES.map((t) => (
              <option key={t.value} value={t.value}>
                {t.label}
              </option>
            ))}
          </select>
        </label>
        {isBool ? (
          <div className="write-dialog__field" role="group" aria-label="Value">
            <span className="write-dialog__label">Value</span>
            <div className="write-dialog__bools">
              {(["false", "true"] as const).map((v) => (
                <button key={v} type="button" className="write-dialog__bool" aria-pressed={flag === v} onClick={() => setFlag(v)}>
                  {v === "true" ? "True" : "False"}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <label className="write-dialog__field">
            <span className="write-dialog__label">Value</span>
            <input
              className="text-input"
              value={text}
              autoFocus
              placeholder={currentValue ? `Current: ${currentValue}` : "Enter value"}
              onChange={(e) => setText(e.target.value)}
              spellCheck={false}
            />
          </label>
        )}
        <div className="write-dialog__actions">
          <button type="button" className="write-dialog__cancel" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn-primary" disabled={!canWrite}>
            Write
          </button>
        </div>
      </form>
    </div>
  );
}
