import { useCallback, useEffect, useState } from "react";
import { Channel } from "../ipc/channel";
import { invoke } from "../ipc/commands";
import { errorText } from "../lib/errorText";
import { useAppStore } from "../store/useAppStore";
import type { DownloadEvent, UpdateDescription, UpdateOffer } from "../types/updates";

/** "Downloading... {p}%" once the size is known; "Downloading..." before that. */
export function downloadProgressText(received: number, total: number): string {
  return total > 0 ? `Downloading... ${Math.round((received / total) * 100)}%` : "Downloading...";
}

/**
 * The offer for one update: its install action downloads and installs through the shell's update
 * facility, showing progress, and restarts the program. A failed download or installation leaves the
 * running program as it was; the reason goes to the log and the progress text is cleared, so the
 * install can be tried again.
 */
export function makeUpdateOffer(update: UpdateDescription): UpdateOffer {
  const downloadAndInstall = async () => {
    const { updateProgress, setUpdateProgress, addLog } = useAppStore.getState();
    // One install at a time, whichever entry started it (banner, title bar or info dialog): a second
    // would download again and race the first one's replacement of the executable.
    if (updateProgress !== null) return;
    setUpdateProgress("Downloading...");
    let total = 0;
    let received = 0;
    const channel = new Channel<DownloadEvent>((message) => {
      switch (message.event) {
        case "Started":
          total = message.data.contentLength ?? 0;
          break;
        case "Progress":
          received += message.data.chunkLength;
          if (total > 0) setUpdateProgress(downloadProgressText(received, total));
          break;
        case "Finished":
          setUpdateProgress("Installing…");
          break;
      }
    });
    try {
      await invoke("plugin:updater|download_and_install", { rid: update.rid, onEvent: channel });
    } catch (error) {
      addLog("error", `Update failed: ${errorText(error)}`);
      setUpdateProgress(null);
      return;
    } finally {
      channel.close();
    }
    setUpdateProgress("Restarting…");
    try {
      await invoke("plugin:process|restart");
    } catch (error) {
      addLog("error", `Update failed: ${errorText(error)}`);
      setUpdateProgress(null);
    }
  };
  return { version: update.version, downloadAndInstall };
}

/**
 * The program's version and the update checks: one silent check when the page starts, and the
 * manual check of the info dialog. Mounted once, by the root.
 */
export function useUpdater() {
  const [appVersion, setAppVersion] = useState("");
  const [checkingUpdate, setCheckingUpdate] = useState(false);

  useEffect(() => {
    let live = true;
    invoke("plugin:app|version").then(
      (version) => live && setAppVersion(version),
      () => {},
    );
    invoke("plugin:updater|check").then(
      (update) => {
        if (live && update) useAppStore.getState().setUpdateAvailable(makeUpdateOffer(update));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const handleCheckUpdate = useCallback(async () => {
    const { updateAvailable, setUpdateAvailable, addLog } = useAppStore.getState();
    if (updateAvailable) return;
    setCheckingUpdate(true);
    try {
      const update = await invoke("plugin:updater|check");
      if (update) setUpdateAvailable(makeUpdateOffer(update));
      else addLog("info", "You're up to date!");
    } catch {
      addLog("error", "Update check failed");
    } finally {
      setCheckingUpdate(false);
    }
  }, []);

  return { appVersion, checkingUpdate, handleCheckUpdate };
}
