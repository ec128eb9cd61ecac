import type { Theme } from "../types/master";
import { readText, STORAGE_KEYS, writeText } from "./storage";

export const LIGHT_QUERY = "(prefers-color-scheme: light)";

/** The stored theme when it is "light" or "dark", else the desktop's preference through the colour-scheme query. */
export function initialTheme(): Theme {
  const stored = readText(STORAGE_KEYS.theme);
  if (stored === "light" || stored === "dark") return stored;
  return typeof window.matchMedia === "function" && window.matchMedia(LIGHT_QUERY).matches ? "light" : "dark";
}

/** Applies the theme to the document's root element and stores it. */
export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
  writeText(STORAGE_KEYS.theme, theme);
}
