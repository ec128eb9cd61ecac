// What the trend chart's browser tests share: reading the chart's lines off its canvases.

export const BLUE = [0x3b, 0x82, 0xf6]; // the palette's first colour
export const RED = [0xef, 0x44, 0x44]; // its second

/**
 * The pixels ([x, y], in canvas pixels) of the chart's plotting pane that have the colour: where the
 * line is drawn. The price scale beside it and the pane's right edge, where the kit labels each line
 * with its name in its colour, are left out. Reads what the user sees on the screen.
 */
function linePixels(b, rgb) {
  return b.execute((rgb) => {
    const chart = document.querySelector('[role="img"][aria-label="Trend chart showing live data"]');
    const found = [];
    const canvases = [...(chart?.querySelectorAll("canvas") ?? [])];
    const paneWidth = Math.max(0, ...canvases.map((c) => c.width));
    for (const canvas of canvases) {
      if (canvas.height === 0 || canvas.width < paneWidth) continue;
      const { data, width } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 4) {
        const x = (i / 4) % width;
        if (x > width * 0.8) continue;
        const near = Math.abs(data[i] - rgb[0]) + Math.abs(data[i + 1] - rgb[1]) + Math.abs(data[i + 2] - rgb[2]) < 60 && data[i + 3] > 200;
        if (near) found.push([x, Math.floor(i / 4 / width)]);
      }
    }
    return found;
  }, rgb);
}

/** The rows (y) that hold pixels of the line's colour, ascending. */
export async function lineRows(b, rgb) {
  return [...new Set((await linePixels(b, rgb)).map(([, y]) => y))].sort((p, q) => p - q);
}

/**
 * Where the line lies on the screen: for each column that holds it, its topmost and lowest row, as
 * "x:top-bottom" in ascending x. Two equal shapes are the same stretch of the line at the same place.
 */
export async function lineShape(b, rgb) {
  const columns = new Map();
  for (const [x, y] of await linePixels(b, rgb)) {
    const [top, bottom] = columns.get(x) ?? [y, y];
    columns.set(x, [Math.min(top, y), Math.max(bottom, y)]);
  }
  return [...columns].sort((p, q) => p[0] - q[0]).map(([x, [top, bottom]]) => `${x}:${top}-${bottom}`);
}

/** How many pixel rows the line spans from top to bottom: a flat line a few, a step many. */
export const extent = (rows) => (rows.length === 0 ? 0 : rows[rows.length - 1] - rows[0] + 1);
