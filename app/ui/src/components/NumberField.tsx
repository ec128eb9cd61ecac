import { useState } from "react";

interface NumberFieldProps {
  label: string;
  value: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  min?: number;
  step?: number;
  className?: string;
}

/** A field's number: its text read as a number, 0 when empty. */
export const fieldNumber = (text: string) => (text.trim() === "" ? 0 : Number(text));

/**
 * A number field that stores its text read as a number on every change. While it has the focus it
 * shows what is typed (an emptied field stays empty, a "-" waits for its digits); otherwise the stored value.
 */
export function NumberField({ label, value, onChange, disabled, min, step, className = "text-input" }: NumberFieldProps) {
  const [typing, setTyping] = useState<string | null>(null);
  return (
    <input
      className={className}
      type="number"
      aria-label={label}
      value={typing ?? String(value)}
      min={min}
      step={step}
      disabled={disabled}
      onFocus={(e) => setTyping(e.target.value)}
      onBlur={() => setTyping(null)}
      onChange={(e) => {
        setTyping(e.target.value);
        onChange(fieldNumber(e.target.value));
      }}
    />
  );
}
