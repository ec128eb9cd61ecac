/** The page's one file input, kept in the document so the engine's chooser always has an element to answer. */
let input: HTMLInputElement | null = null;
/** The request the chooser is open for. */
let pending: ((text: string | null) => void) | null = null;

function fileInput(): HTMLInputElement {
  if (input?.isConnected) return input;
  input = document.createElement("input");
  input.type = "file";
  // Out of sight and out of the tab order, but not display:none: the engine still runs it.
  Object.assign(input.style, { position: "fixed", left: "0", top: "0", width: "1px", height: "1px", opacity: "0", pointerEvents: "none" });
  input.tabIndex = -1;
  input.setAttribute("aria-label", "Choose a file");
  input.addEventListener("change", () => {
    const answer = pending;
    pending = null;
    const file = input?.files?.[0];
    if (!answer) return;
    if (!file) return answer(null);
    file.text().then(answer, () => answer(null));
  });
  document.body.appendChild(input);
  return input;
}

/**
 * Opens the web engine's file chooser for one file with the given extension filter (".csv") and
 * answers the chosen file's text, or null when the chosen file cannot be read. A chooser closed
 * without a choice leaves the request open until the next request, which answers it with null:
 * engines differ in whether and when they report that close (a view under automation closes every
 * chooser at once and hands files to the input afterwards).
 */
export function chooseTextFile(accept: string): Promise<string | null> {
  const el = fileInput();
  pending?.(null);
  return new Promise((resolve) => {
    pending = resolve;
    el.accept = accept;
    // The same file chosen twice still reports a change.
    el.value = "";
    el.click();
  });
}
