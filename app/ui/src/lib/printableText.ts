/** The most characters of one log line or status text: a longer text is cut and "…" stands for the rest. */
export const TEXT_LIMIT = 500;

// Control characters (C0, DEL, C1), the Unicode line and paragraph separators, and halves of
// surrogate pairs that have no other half: none of them has a glyph of its own.
// eslint-disable-next-line no-control-regex
const UNPRINTABLE = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]|[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** The visible stand-in of one unprintable character: its control picture (␛ ␍ ␊ …) where Unicode has one. */
function picture(c: string): string {
  const code = c.charCodeAt(0);
  if (code < 0x20) return String.fromCharCode(0x2400 + code);
  if (code === 0x7f) return "\u2421";
  return "\ufffd";
}

/**
 * A text from outside (a rejection, an event's detail, characters from a device's registers, a host
 * the user pasted) as the page shows and logs it: at most `limit` characters, the rest cut and
 * replaced by "…", and every control character replaced by a visible stand-in, so that one text is
 * one line on screen and in exported files. Cheap for huge texts: only the part kept is looked at.
 */
export function printableText(text: string, limit = TEXT_LIMIT): string {
  let kept = text;
  if (text.length > limit) {
    // Count characters, not UTF-16 units, and never cut a surrogate pair in two.
    let end = 0;
    for (let n = 0; n < limit && end < text.length; n++) end += (text.codePointAt(end) ?? 0) > 0xffff ? 2 : 1;
    if (end < text.length) kept = text.slice(0, end) + "…";
  }
  UNPRINTABLE.lastIndex = 0;
  return UNPRINTABLE.test(kept) ? kept.replace(UNPRINTABLE, picture) : kept;
}
