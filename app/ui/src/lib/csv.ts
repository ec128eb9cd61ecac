// CSV texts as the exports write them: "," separators, a header line, lines joined by a single line
// feed, no line end after the last line and no byte-order mark.

/** A cell in double quotes, each double quote inside doubled; commas and line feeds stay inside the quotes. */
export function csvQuote(text: string): string {
  return `"${text.replaceAll('"', '""')}"`;
}

/** The header line and one line per row, joined by line feeds. */
export function csvText(header: string, lines: readonly string[]): string {
  return [header, ...lines].join("\n");
}
