import { useModalDialog } from "../hooks/useModalDialog";
import { useAppStore } from "../store/useAppStore";
import type { UpdateOffer } from "../types/updates";
import "./InfoDialog.css";

interface InfoDialogProps {
  appVersion: string;
  toggleTheme: () => void;
  checkingUpdate: boolean;
  handleCheckUpdate: () => void;
  updateAvailable: UpdateOffer | null;
}

/** Product name, version, what the program does, the theme switch and the update entry. */
export function InfoDialog({ appVersion, toggleTheme, checkingUpdate, handleCheckUpdate, updateAvailable }: InfoDialogProps) {
  const theme = useAppStore((s) => s.theme);
  const setShowInfo = useAppStore((s) => s.setShowInfo);
  const close = () => setShowInfo(false);
  const dialog = useModalDialog<HTMLDivElement>(close);

  return (
    <div className="info-dialog__backdrop" onClick={close}>
      <div ref={dialog} className="info-dialog" role="dialog" aria-modal="true" aria-label="Application info" onClick={(e) => e.stopPropagation()}>
        <div className="info-dialog__head">
          <span className="info-dialog__name">Quorvane</span>
          <span className="info-dialog__version mono">v{appVersion}</span>
        </div>
        <div className="info-dialog__description">
          <p>Read, write, and simulate Modbus devices over TCP.</p>
          <p>
            <strong>Master Mode</strong>
          </p>
          <p>Connect to a Modbus TCP device to poll registers.</p>
          <p>Add read blocks, click rows to write values.</p>
          <p>
            <strong>Slave Mode</strong>
          </p>
          <p>Run a Modbus TCP server to simulate a device.</p>
          <p>Load device templates, auto-simulate live data.</p>
        </div>
        <div className="info-dialog__row">
          <span>Theme</span>
          <button type="button" className="info-dialog__btn" onClick={toggleTheme}>
            {theme === "dark" ? "☾ Dark" : "☀ Light"}
          </button>
        </div>
        <div className="info-dialog__row">
          <span>Updates</span>
          {updateAvailable ? (
            <button
              type="button"
              className="info-dialog__btn info-dialog__btn--accent"
              onClick={() => {
                void updateAvailable.downloadAndInstall();
                close();
              }}
            >
              Install v{updateAvailable.version}
            </button>
          ) : (
            <button type="button" className="info-dialog__btn" disabled={checkingUpdate} onClick={handleCheckUpdate}>
              {checkingUpdate ? "Checking…" : "Check for Updates"}
            </button>
          )}
        </div>
        <button type="button" className="info-dialog__close" onClick={close}>
          Close
        </button>
      </div>
    </div>
  );
}
