import { afterEach, describe, expect, it, vi } from "vitest";
import page from "../../index.html?raw";
import { initialTheme, LIGHT_QUERY } from "./theme";
import { THEME_START_CASES } from "../test/themeCases";

// The page's own script in index.html, which picks the palette of the first paint before the interface loads.
const firstPaintScript = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);

function desktop(prefersLight: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: q === LIGHT_QUERY && prefersLight, media: q }));
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("the first paint's palette", () => {
  it("comes from one inline script", () => {
    expect(firstPaintScript).toHaveLength(1);
  });

  it.each(THEME_START_CASES)("stored theme %j with a light desktop %s paints %s, the theme the interface starts in", (stored, prefersLight, theme) => {
    if (stored !== undefined) localStorage.setItem("quorvane-theme", stored);
    desktop(prefersLight);
    new Function(firstPaintScript[0])();
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(initialTheme()).toBe(theme);
  });

  it.each([true, false])("a refused local storage follows the desktop (light %s)", (prefersLight) => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("refused", "SecurityError");
    });
    desktop(prefersLight);
    new Function(firstPaintScript[0])();
    const theme = prefersLight ? "light" : "dark";
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
    expect(initialTheme()).toBe(theme);
  });
});
