import { useEffect } from "react";
import { applyTheme } from "../lib/theme";
import type { Theme } from "../types/master";

/**
 * Keeps the root element's data-theme and the stored theme in step with the store. The attribute is
 * also set during the very first render, so the first paint already has the right palette.
 */
export function useThemeAttribute(theme: Theme) {
  const root = document.documentElement;
  if (!root.hasAttribute("data-theme")) root.setAttribute("data-theme", theme);
  useEffect(() => applyTheme(theme), [theme]);
}
