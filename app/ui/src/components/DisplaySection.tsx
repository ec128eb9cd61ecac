import { WORD_ORDERS } from "../lib/uiConstants";
import { useAppStore } from "../store/useAppStore";
import type { DisplayFormat } from "../types/master";
import "./DisplaySection.css";

const FORMATS: DisplayFormat[] = ["dec", "hex", "bin"];

/** Address base, display format and word order of the master. */
export function DisplaySection() {
  const useOneBased = useAppStore((s) => s.useOneBased);
  const setUseOneBased = useAppStore((s) => s.setUseOneBased);
  const displayFormat = useAppStore((s) => s.displayFormat);
  const setDisplayFormat = useAppStore((s) => s.setDisplayFormat);
  const endianness = useAppStore((s) => s.endianness);
  const setEndianness = useAppStore((s) => s.setEndianness);

  return (
    <section aria-labelledby="display-title">
      <h3 id="display-title" className="section-title">
        Display
      </h3>
      <label className="display__check">
        <input type="checkbox" checked={useOneBased} onChange={(e) => setUseOneBased(e.target.checked)} />
        1-based addr
      </label>
      <div className="display__choices" role="group" aria-label="Display format">
        {FORMATS.map((f) => (
          <button key={f} type="button" className="display__choice display__choice--caps" aria-pressed={displayFormat === f} onClick={() => setDisplayFormat(f)}>
            {f}
          </button>
        ))}
      </div>
      <div className="display__label">Word Order</div>
      <div className="display__choices" role="group" aria-label="Word Order">
        {WORD_ORDERS.map((w) => (
          <button key={w.value} type="button" className="display__choice" aria-pressed={endianness === w.value} onClick={() => setEndianness(w.value)}>
            {w.label}
          </button>
        ))}
      </div>
    </section>
  );
}
