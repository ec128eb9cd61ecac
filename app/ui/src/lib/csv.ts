// CSV as the program writes and reads it: "," separators, a header line, lines joined by a single
// line feed, no line end after the last line and no byte-order mark. One quoting rule: a quoted cell
// is enclosed in double quotes with each double quote inside doubled; the exports of the logs quote
// their text cells always, the read-block export only the cells that need it.

/** A cell in double quotes, each double quote inside doubled; commas and line feeds stay inside the quotes. */
export function csvQuote(text: string): string {
  return `"${text.replaceAll('"', '""')}"`;
}

/**
 * A cell quoted only when it must be: when it holds a separator, a quote or a line end, or begins or
 * ends with white space that a reader trims away. Any other text is written as it stands.
 */
export function csvCell(text: string): string {
  return /[",\r\n]|^\s|\s$/.test(text) ? csvQuote(text) : text;
}

/** The header line and one line per row, joined by line feeds. */
export function csvText(header: string, lines: readonly string[]): string {
  return [header, ...lines].join("\n");
}

/**
 * The records of a CSV text, each a list of cells. A quoted cell may hold separators, doubled quotes
 * and line ends; an unterminated quote runs to the end of the text, and anything between a closing
 * quote and the next separator is dropped. Blanks before a cell are dropped, and so is every unquoted
 * cell's surrounding white space (a CR before the LF included).
 */
export function parseCsv(text: string): string[][] {
  const out: string[][] = [];
  let row: string[] = [];
  let i = 0;
  const n = text.length;
  for (;;) {
    while (i < n && (text[i] === " " || text[i] === "\t")) i++;
    let value: string;
    if (text[i] === '"') {
      let v = "";
      i++;
      for (;;) {
        const q = text.indexOf('"', i);
        if (q < 0) {
          v += text.slice(i);
          i = n;
          break;
        }
        v += text.slice(i, q);
        if (text[q + 1] === '"') {
          v += '"';
          i = q + 2;
        } else {
          i = q + 1;
          break;
        }
      }
      while (i < n && text[i] !== "," && text[i] !== "\n") i++;
      value = v;
    } else {
      let j = i;
      while (j < n && text[j] !== "," && text[j] !== "\n") j++;
      value = text.slice(i, j).trim();
      i = j;
    }
    row.push(value);
    if (i >= n) {
      out.push(row);
      return out;
    }
    if (text[i] === "\n") {
      out.push(row);
      row = [];
    }
    i++;
  }
}
