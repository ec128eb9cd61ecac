import { describe, expect, it } from "vitest";
import { printableText, TEXT_LIMIT } from "./printableText";

describe("printableText", () => {
  it.each<[string, string, string]>([
    ["a plain text stays as it is", "Timeout: no reply within 5 s (holding registers 0..1)", "Timeout: no reply within 5 s (holding registers 0..1)"],
    ["an escape sequence shows its escape", "\u001b[31mRED\u001b[0m", "\\x1B[31mRED\\x1B[0m"],
    ["line ends show as escapes, not as breaks", "A\r\nB", "A\\r\\nB"],
    ["a NUL, a tab and DEL", "a\u0000b\tc\u007f", "a\\x00b\\tc\\x7F"],
    ["C1 controls and the line separators", "x\u0085y\u009bz\u2028w", "x\\x85y\\x9Bz\\u2028w"],
    ["a lone half of a surrogate pair", "a\ud800b\udc00", "a\ufffdb\ufffd"],
    ["characters beyond the BMP stay whole", "pump 🔥 hot", "pump 🔥 hot"],
    ["letters of any script stay", "Überdruck – 圧力", "Überdruck – 圧力"],
  ])("%s", (_, text, shown) => {
    expect(printableText(text)).toBe(shown);
  });

  it("cuts after the limit in characters, with an ellipsis, and never splits a pair", () => {
    expect(printableText("x".repeat(TEXT_LIMIT))).toBe("x".repeat(TEXT_LIMIT));
    expect(printableText("x".repeat(TEXT_LIMIT + 1))).toBe("x".repeat(TEXT_LIMIT) + "…");
    expect(printableText("🔥".repeat(10), 3)).toBe("🔥🔥🔥…");
    // An escape counts as the characters it shows, and is never cut in two.
    expect(printableText("ab\u001bcd", 5)).toBe("ab…");
    expect(printableText("ab\u001bcd", 6)).toBe("ab\\x1B…");
  });

  it("keeps a 10 MB text to one short line", () => {
    const huge = "Connection failed: " + "h\n".repeat(5_000_000);
    const shown = printableText(huge);
    expect(shown).toHaveLength(TEXT_LIMIT + 1);
    expect(shown).not.toMatch(/[\r\n]/);
    expect(shown.endsWith("…")).toBe(true);
  });
});
