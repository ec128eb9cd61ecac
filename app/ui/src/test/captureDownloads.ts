import { vi } from "vitest";

/**
 * Catches what the page hands to the engine's download facility in unit tests: the file name of
 * each clicked download link and the text of its blob.
 */
export function captureDownloads() {
  const blobs = new Map<string, Blob>();
  const files: { name: string; blob: Blob }[] = [];
  let n = 0;
  // jsdom has no object URLs; give the spies something to wrap.
  if (!("createObjectURL" in URL)) Object.assign(URL, { createObjectURL: () => "", revokeObjectURL: () => {} });
  vi.spyOn(URL, "createObjectURL").mockImplementation((b) => {
    const url = `blob:test/${n++}`;
    blobs.set(url, b as Blob);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    files.push({ name: this.download, blob: blobs.get(this.getAttribute("href")!)! });
  });
  return {
    files,
    /** The bytes of the n-th download, decoded as UTF-8 (a byte-order mark would stay visible). */
    text: async (i: number) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(await files[i].blob.arrayBuffer()),
  };
}
