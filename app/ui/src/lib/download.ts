/**
 * Hands a generated text to the web engine's download facility under `fileName`, as the bytes of
 * the text in UTF-8 without a byte-order mark.
 */
export function downloadText(fileName: string, text: string, contentType: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: contentType }));
  const a = document.createElement("a");
  a.href = url;
  a.download = fileName;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The engine has taken the blob's bytes once the click's navigation started.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
