import { printableText } from "../lib/printableText";
import "./StatusBar.css";

interface StatusBarProps {
  connected: boolean;
  /** Milliseconds of the last read. */
  latency: number;
  pollCount: number;
  error: string | null;
}

export function StatusBar({ connected, latency, pollCount, error }: StatusBarProps) {
  // Error texts quote what came from outside (a host, a device, the system): one short line.
  const shownError = error ? printableText(error) : null;
  return (
    <footer className="status-bar mono">
      <span className="status-bar__item">
        <span className={connected ? "status-bar__dot status-bar__dot--on" : "status-bar__dot"} aria-hidden="true" />
        {connected ? "Connected" : "Disconnected"}
      </span>
      {connected && <span className="status-bar__item">{latency}ms</span>}
      {connected && <span className="status-bar__item">{pollCount.toLocaleString()} polls</span>}
      {shownError && (
        <span className="status-bar__item status-bar__error" role="alert" title={shownError}>
          {shownError}
        </span>
      )}
    </footer>
  );
}
