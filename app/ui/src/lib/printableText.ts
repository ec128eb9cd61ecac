/** The most characters of one log line or status text: a longer text is cut and "…" stands for the rest. */
export const TEXT_LIMIT = 500;

// Control characters (C0, DEL, C1), the Unicode line and paragraph separators, and halves of
// surrogate pairs that have no other half: none of them has a glyph of its own.
// eslint-disable-next-line no-control-regex
const UNPRINTABLE = /[\u0000-\u001f\u007f-\u009f\u2028\u2029\ud800-\udfff]/;

/** How one unprintable character (a UTF-16 code) shows: as the escape an engineer reads it by. */
function escaped(code: number): string {
  if (code === 0x09) return "\\t";
  if (code === 0x0a) return "\\n";
  if (code === 0x0d) return "\\r";
  if (code < 0x100) return `\\x${code.toString(16).toUpperCase().padStart(2, "0")}`;
  if (code === 0x2028 || code === 0x2029) return `\\u${code.toString(16).toUpperCase()}`;
  return "\ufffd"; // half of a surrogate pair
}

const unprintable = (code: number) => code < 0x20 || (code >= 0x7f && code <= 0x9f) || code === 0x2028 || code === 0x2029 || (code >= 0xd800 && code <= 0xdfff);

/**
 * A text from outside (a rejection, an event's detail, characters from a device's registers, a host
 * the user pasted) as the page shows and logs it: every control character written as its escape
 * (ESC as \x1B, CR as \r, LF as \n), which any font can show, so that one text is one line on
 * screen and in exported files; and at most `limit` characters of that, the rest cut and replaced by
 * "…". Cheap for huge texts: only the part kept is looked at.
 */
export function printableText(text: string, limit = TEXT_LIMIT): string {
  if (text.length <= limit && !UNPRINTABLE.test(text)) return text;
  let out = "";
  let shown = 0;
  for (let i = 0; i < text.length; ) {
    const code = text.codePointAt(i) ?? 0;
    const width = code > 0xffff ? 2 : 1;
    const piece = unprintable(code) ? escaped(code) : text.slice(i, i + width);
    const length = width === 2 ? 1 : piece.length;
    if (shown + length > limit) return out + "…";
    out += piece;
    shown += length;
    i += width;
  }
  return out;
}
