/** How long a download's text stays readable after the download was started. */
const BLOB_LIFETIME_MS = 60_000;

/**
 * Hands generated text to the web engine's download facility under the given file name. The shell
 * saves it without a dialog into the download folder. The text is encoded as UTF-8 with no
 * byte-order mark.
 */
export function downloadText(fileName: string, text: string, type = "text/csv"): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The engine fetches the blob only once its download has started, some turns of the loop later;
  // releasing it at once can cut the download short.
  setTimeout(() => URL.revokeObjectURL(url), BLOB_LIFETIME_MS);
}
