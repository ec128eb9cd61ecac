/** The theme the interface starts in: the stored value, whether the desktop prefers light, the theme. */
export const THEME_START_CASES: [string | undefined, boolean, "light" | "dark"][] = [
  ["light", false, "light"],
  ["dark", true, "dark"],
  [undefined, true, "light"],
  [undefined, false, "dark"],
  ["Dark", true, "light"],
  ["", false, "dark"],
  ['"dark"', true, "light"],
];
