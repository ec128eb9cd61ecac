import { invoke } from "../ipc/commands";
import { errorText } from "../lib/errorText";
import { useAppStore } from "../store/useAppStore";
import "./NetworkScanSection.css";

/** The port every scan probes: the Modbus TCP port, whatever the connection form holds. */
export const SCAN_PORT = 502;

/** Runs one scan of `{subnet}.1`–`.254` and reports it in the log. */
export async function runNetworkScan(subnet: string): Promise<void> {
  const { setScanning, setScanResults, addLog } = useAppStore.getState();
  setScanning(true);
  setScanResults([]);
  addLog("info", `Scanning ${subnet}.0/24 on port ${SCAN_PORT}...`);
  try {
    const results = await invoke("scan_network", { subnet, port: SCAN_PORT });
    setScanResults(results);
    const found = results.filter((r) => r.port_open).length;
    addLog("info", `Scan complete: ${found} devices found on port ${SCAN_PORT}`);
  } catch (error) {
    addLog("error", `Scan failed: ${errorText(error)}`);
  } finally {
    setScanning(false);
  }
}

/** Takes a scanned address into the TCP connection form; it does not connect. */
export function pickScanResult(ip: string): void {
  const { setTcpFormValues, tcpFormValues, setFormKey, formKey, addLog } = useAppStore.getState();
  setTcpFormValues({ ...tcpFormValues, host: ip });
  setFormKey(formKey + 1);
  addLog("info", `Selected ${ip}`);
}

interface NetworkScanSectionProps {
  /** Called with the picked address, so the connection form's current values follow it too. */
  onPick?: (ip: string) => void;
}

/** "Network Scan": probe a /24 subnet on port 502 and pick a host that answered. */
export function NetworkScanSection({ onPick }: NetworkScanSectionProps) {
  const scanSubnet = useAppStore((s) => s.scanSubnet);
  const setScanSubnet = useAppStore((s) => s.setScanSubnet);
  const scanning = useAppStore((s) => s.scanning);
  const scanResults = useAppStore((s) => s.scanResults);
  const open = scanResults.filter((r) => r.port_open);

  return (
    <section className="network-scan" aria-label="Network Scan">
      <h3 className="section-title">Network Scan</h3>
      <div className="network-scan__row">
        <input
          className="text-input"
          type="text"
          placeholder="192.168.1"
          aria-label="Subnet"
          value={scanSubnet}
          onChange={(e) => setScanSubnet(e.target.value)}
        />
        <button
          type="button"
          className="network-scan__button"
          disabled={scanning || scanSubnet === ""}
          onClick={() => void runNetworkScan(scanSubnet)}
        >
          {scanning ? "..." : "Scan"}
        </button>
      </div>
      {open.length > 0 && (
        <ul className="network-scan__results" aria-label="Scan results">
          {open.map((r) => (
            <li key={r.ip}>
              <button
                type="button"
                className="network-scan__result"
                onClick={() => {
                  pickScanResult(r.ip);
                  onPick?.(r.ip);
                }}
              >
                <span className="network-scan__ip mono">{r.ip}</span>
                <span className="network-scan__host">{r.hostname ? r.hostname : "unknown"}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
