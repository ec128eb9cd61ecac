// The page's local-storage keys. Local storage is keyed by the page's origin, so these survive restarts.

export const STORAGE_KEYS = {
  theme: "quorvane-theme",
  connProfiles: "quorvane-conn-profiles",
  customTemplates: "quorvane-custom-templates",
} as const;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null; // storage refused by the engine
  }
}

export function readText(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // a full or refused storage loses this write; the page goes on
  }
}

/**
 * A stored JSON list of records. A missing key, a text that does not parse or a value that is no list
 * give the empty list; elements that are not objects are left out, since the views read fields of each.
 */
export function readRecordList<T>(key: string): T[] {
  const text = readText(key);
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter((e) => e !== null && typeof e === "object" && !Array.isArray(e)) as T[];
  } catch {
    return [];
  }
}

export function writeJson(key: string, value: unknown): void {
  writeText(key, JSON.stringify(value));
}
