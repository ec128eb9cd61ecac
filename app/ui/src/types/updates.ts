/** What "plugin:updater|check" answers when a newer version exists. */
export interface UpdateDescription {
  /** The handle for "plugin:updater|download_and_install". */
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

/** The update offer the page holds. */
export interface UpdateOffer {
  version: string;
  downloadAndInstall: () => Promise<void>;
}

/** Progress messages of "plugin:updater|download_and_install". */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };
