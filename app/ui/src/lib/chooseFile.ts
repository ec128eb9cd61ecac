/**
 * Opens the web engine's file chooser for one file with the given extension filter (".csv") and
 * answers the chosen file's text, or null when nothing was chosen.
 */
export function chooseTextFile(accept: string): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accept;
    input.style.display = "none";
    const done = (text: string | null) => {
      input.remove();
      resolve(text);
    };
    input.addEventListener("change", () => {
      const file = input.files?.[0];
      if (!file) return done(null);
      file.text().then(done, () => done(null));
    });
    input.addEventListener("cancel", () => done(null));
    // In the document while the chooser is open, so the engine's chooser has an element to answer.
    document.body.appendChild(input);
    input.click();
  });
}
