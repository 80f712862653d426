#!/usr/bin/env python3
"""Draws the program's own artwork into resources/ (plain Python, no image library).

Run it again after changing a picture here; the PNG files it writes are committed.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "resources")


def write_png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b); writes a 24-bit RGB PNG."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def cover_placeholder(x, y):
    # A record on a soft blue ground: grooves, a label and a light sheen.
    size = 240
    cx, cy = size / 2, size / 2
    ground = mix((232, 238, 250), (200, 214, 240), (x + y) / (2 * size))
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    if d > 96:
        return ground
    edge = max(0.0, min(1.0, 96 - d))  # anti-aliased rim
    if d < 30:
        label = (85, 118, 189) if d > 5 else (245, 247, 252)
        return mix(ground, label, edge)
    groove = 0.5 + 0.5 * math.cos(d * 1.7)
    disc = mix((38, 44, 58), (58, 66, 84), groove * 0.6)
    angle = math.atan2(y - cy, x - cx)
    sheen = max(0.0, math.cos(2 * (angle + 0.8))) ** 6
    disc = mix(disc, (150, 165, 200), sheen * 0.45)
    return mix(ground, disc, edge)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write_png(os.path.join(OUT, "cover-placeholder.png"), 240, 240, cover_placeholder)
