import { Info, LogOut } from "lucide-react";
import "./TitleBar.css";

interface TitleBarProps {
  title: string;
  connected: boolean;
  onDisconnect: () => void;
  onInfo: () => void;
  /** The offered update's install action; with `updateVersion`, shows the update button. */
  onUpdate?: () => void;
  updateVersion?: string | null;
}

export function TitleBar({ title, connected, onDisconnect, onInfo, onUpdate, updateVersion }: TitleBarProps) {
  return (
    <header className="title-bar">
      <span className="title-bar__title">{title}</span>
      <div className="title-bar__actions">
        {updateVersion && onUpdate && (
          <button
            type="button"
            className="title-bar__update"
            aria-label={`Update available: v${updateVersion}`}
            title={`Update v${updateVersion}`}
            onClick={onUpdate}
          >
            <span className="title-bar__update-dot" aria-hidden="true" />
            <span className="title-bar__update-text">Update v{updateVersion}</span>
          </button>
        )}
        {connected && (
          <button type="button" className="title-bar__disconnect" aria-label="Disconnect" onClick={onDisconnect}>
            <LogOut size={13} aria-hidden="true" />
            Disconnect
          </button>
        )}
        <button type="button" className="icon-btn title-bar__info" aria-label="Info" onClick={onInfo}>
          <Info size={15} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
