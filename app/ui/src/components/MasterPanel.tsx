import type { ReactNode } from "react";
import type { ConnectionProfiles } from "../hooks/useConnectionProfiles";
import { useAppStore } from "../store/useAppStore";
import type { TcpFormValues } from "../types/master";
import { ConnectionForm } from "./ConnectionForm";
import { DisplaySection } from "./DisplaySection";
import "./MasterPanel.css";
import { ModeSwitch } from "./ModeSwitch";
import { ProfileControls } from "./ProfileControls";

interface MasterPanelProps {
  connected: boolean;
  loading: boolean;
  profiles: ConnectionProfiles;
  onConnect: (values: TcpFormValues) => void;
  onDisconnect: () => void;
  onCancel: () => void;
  /** The "Network Scan" section, between the display options and the profile controls. */
  scanSection?: ReactNode;
  /** The serial form, shown instead of the TCP form while the transport is "rtu". */
  serialForm?: ReactNode;
}

/** The left column in master mode, top to bottom as the user works through it. */
export function MasterPanel({ connected, loading, profiles, onConnect, onDisconnect, onCancel, scanSection, serialForm }: MasterPanelProps) {
  const transport = useAppStore((s) => s.transport);
  const setTransport = useAppStore((s) => s.setTransport);
  const formKey = useAppStore((s) => s.formKey);

  return (
    <div className="master-panel">
      <ModeSwitch />
      <DisplaySection />
      {scanSection}
      <ProfileControls profiles={profiles} connected={connected} />
      <div className="seg-switch" role="group" aria-label="Transport">
        <button type="button" aria-pressed={transport === "tcp"} onClick={() => setTransport("tcp")}>
          TCP
        </button>
        <button type="button" aria-pressed={transport === "rtu"} onClick={() => setTransport("rtu")}>
          RTU
        </button>
      </div>
      {transport === "tcp" ? (
        <section aria-labelledby="connection-title">
          <h3 id="connection-title" className="section-title">
            Connection
          </h3>
          <ConnectionForm key={formKey} connected={connected} loading={loading} onConnect={onConnect} onDisconnect={onDisconnect} onCancel={onCancel} />
        </section>
      ) : (
        serialForm
      )}
    </div>
  );
}
