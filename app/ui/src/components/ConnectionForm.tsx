import { X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useAppStore } from "../store/useAppStore";
import type { TcpFormValues } from "../types/master";
import "./ConnectionForm.css";

interface ConnectionFormProps {
  connected: boolean;
  /** A connect is outstanding. */
  loading: boolean;
  onConnect: (values: TcpFormValues) => void;
  onDisconnect: () => void;
  onCancel: () => void;
}

type FieldTexts = { host: string; port: string; unitId: string; pollInterval: string };

const textsOf = (v: TcpFormValues): FieldTexts => ({ host: v.host, port: String(v.port), unitId: String(v.unitId), pollInterval: String(v.pollInterval) });

/** A number field's value: its numeric value, 0 when empty. */
const numeric = (text: string) => {
  const n = Number(text);
  return text.trim() === "" || Number.isNaN(n) ? 0 : n;
};

const FIELDS: { key: keyof FieldTexts; label: string; type: "text" | "number" }[] = [
  { key: "host", label: "IP Address", type: "text" },
  { key: "port", label: "Port", type: "number" },
  { key: "unitId", label: "Unit ID", type: "number" },
  { key: "pollInterval", label: "Poll Interval (ms)", type: "number" },
];

/**
 * The TCP connection form. Its fields keep their own texts (an emptied number field stays empty
 * while typing) and report every change into `tcpFormValues`; values put into the store from
 * elsewhere (a picked scan result, a loaded profile) replace the texts.
 */
export function ConnectionForm({ connected, loading, onConnect, onDisconnect, onCancel }: ConnectionFormProps) {
  const tcpFormValues = useAppStore((s) => s.tcpFormValues);
  const setTcpFormValues = useAppStore((s) => s.setTcpFormValues);
  const [texts, setTexts] = useState(() => textsOf(tcpFormValues));
  const reported = useRef(tcpFormValues);

  useEffect(() => {
    if (tcpFormValues !== reported.current) {
      reported.current = tcpFormValues;
      setTexts(textsOf(tcpFormValues));
    }
  }, [tcpFormValues]);

  const change = (key: keyof FieldTexts, text: string) => {
    const next = { ...texts, [key]: text };
    setTexts(next);
    const values: TcpFormValues = { host: next.host, port: numeric(next.port), unitId: numeric(next.unitId), pollInterval: numeric(next.pollInterval) };
    reported.current = values;
    setTcpFormValues(values);
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (connected || loading) return;
    onConnect(useAppStore.getState().tcpFormValues);
  };

  return (
    <form className="conn-form" onSubmit={submit} aria-label="TCP connection">
      {FIELDS.map((f) => (
        <label key={f.key} className="conn-form__field">
          <span className="conn-form__label">{f.label}</span>
          <input
            className="text-input"
            type={f.type}
            value={texts[f.key]}
            disabled={connected}
            onChange={(e) => change(f.key, e.target.value)}
            spellCheck={false}
          />
        </label>
      ))}
      <hr className="conn-form__divider" />
      {connected ? (
        <button type="button" className="conn-form__disconnect" onClick={onDisconnect}>
          Disconnect
        </button>
      ) : loading ? (
        <div className="conn-form__connecting">
          <button type="button" className="btn-primary" disabled>
            Connecting…
          </button>
          <button type="button" className="conn-form__cancel" aria-label="Cancel connection" onClick={onCancel}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ) : (
        <button type="submit" className="btn-primary">
          Connect
        </button>
      )}
    </form>
  );
}
