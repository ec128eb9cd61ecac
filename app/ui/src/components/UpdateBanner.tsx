import type { UpdateOffer } from "../types/updates";
import "./UpdateBanner.css";

interface UpdateBannerProps {
  updateAvailable: UpdateOffer | null;
  updateProgress: string | null;
  onDismiss: () => void;
}

/** The strip under the title bar that offers a newer version and shows the install's progress. */
export function UpdateBanner({ updateAvailable, updateProgress, onDismiss }: UpdateBannerProps) {
  if (!updateAvailable) return null;
  const { version, downloadAndInstall } = updateAvailable;
  return (
    <div className="update-banner" role="status" aria-live="polite">
      <span className="update-banner__text" title={`Update available: v${version}`}>
        Update available: v{version}
      </span>
      <button
        type="button"
        className="update-banner__install"
        aria-label={`Update to version ${version}`}
        disabled={updateProgress !== null}
        onClick={() => void downloadAndInstall()}
      >
        {updateProgress ?? "Update"}
      </button>
      <button type="button" className="update-banner__later" aria-label="Dismiss update" onClick={onDismiss}>
        Later
      </button>
    </div>
  );
}
