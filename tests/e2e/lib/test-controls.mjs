// Test-only elements added to the page where it does not yet offer the control a test needs (the
// page's own Copy, Export and Import controls, and its theme, replace them as they arrive). A test
// adds one, then finds and uses it as a user does.

/** Adds a button named `name` whose click runs `onClick` (page-side source, `this` the button). */
export function addButton(browser, name, onClick) {
  return browser.execute(
    (name, source) => {
      const button = document.createElement("button");
      button.textContent = name;
      button.addEventListener("click", new Function(source));
      document.body.append(button);
    },
    name,
    onClick,
  );
}

/**
 * Shows what "(prefers-color-scheme: light)" says, kept current by its change event, in an output
 * named "Colour scheme". Returns a function reading the shown text: "light" or "dark".
 */
export async function showColourScheme(browser) {
  await browser.execute(() => {
    const shown = document.createElement("output");
    shown.setAttribute("aria-label", "Colour scheme");
    const query = matchMedia("(prefers-color-scheme: light)");
    const show = () => (shown.textContent = query.matches ? "light" : "dark");
    query.addEventListener("change", show);
    show();
    document.body.append(shown);
  });
  return () => browser.$("aria/Colour scheme").getText();
}
