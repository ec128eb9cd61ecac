#!/usr/bin/env python3
"""Draws the program's icons: a green line drawing of two connectors joined by a cable with a pulse
trace, on black. Writes the bundle icons (PNG, ICNS, ICO) and default_icon.rgba, the raw 32x32 RGBA
window icon that the build embeds. Run from anywhere; writes beside this file."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GREEN = (34, 197, 94)


def segments():
    """Line segments in a 0..1 square: (x0, y0, x1, y1)."""
    s = []
    # Left connector: a body with two pins pointing right.
    s += [(0.08, 0.30, 0.24, 0.30), (0.24, 0.30, 0.24, 0.70), (0.24, 0.70, 0.08, 0.70), (0.08, 0.70, 0.08, 0.30)]
    s += [(0.24, 0.40, 0.31, 0.40), (0.24, 0.60, 0.31, 0.60)]
    # Right connector, mirrored.
    s += [(0.92, 0.30, 0.76, 0.30), (0.76, 0.30, 0.76, 0.70), (0.76, 0.70, 0.92, 0.70), (0.92, 0.70, 0.92, 0.30)]
    s += [(0.76, 0.40, 0.69, 0.40), (0.76, 0.60, 0.69, 0.60)]
    # Cable: a sagging curve from the bottom of one body to the other.
    pts = [(0.16 + 0.68 * t, 0.70 + 0.20 * math.sin(math.pi * t)) for t in [i / 16 for i in range(17)]]
    s += [(a[0], a[1], b[0], b[1]) for a, b in zip(pts, pts[1:])]
    # Pulse trace between the pins: flat, spike up, spike down, flat.
    trace = [(0.31, 0.50), (0.42, 0.50), (0.46, 0.22), (0.52, 0.74), (0.56, 0.50), (0.69, 0.50)]
    s += [(a[0], a[1], b[0], b[1]) for a, b in zip(trace, trace[1:])]
    return s


def distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy or 1)))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def render(size):
    """RGBA bytes, opaque everywhere, rows from the top; 4x4 supersampling for smooth lines."""
    width = max(1.2, size / 20) / size
    segs = segments()
    out = bytearray()
    for y in range(size):
        for x in range(size):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    px, py = (x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size
                    if any(distance(px, py, *s) <= width / 2 for s in segs):
                        hits += 1
            a = hits / 16
            out += bytes((round(GREEN[0] * a), round(GREEN[1] * a), round(GREEN[2] * a), 255))
    return bytes(out)


def png(size, rgba):
    raw = b"".join(b"\0" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    directory, blobs = b"", b""
    for size, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + directory + blobs


def main():
    pixels = {n: render(n) for n in (32, 128, 256)}
    pngs = {n: png(n, p) for n, p in pixels.items()}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns([(b"ic07", pngs[128]), (b"ic08", pngs[256])]),
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        "default_icon.rgba": pixels[32],
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
