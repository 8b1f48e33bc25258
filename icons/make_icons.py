#!/usr/bin/env python3
"""Draws the application icon (a ring with a tail on a dark rounded square) at every size the
program carries: the PNG files here, the page's icon, its 96 x 96 copy for the sign-in screen
(shown pixel for pixel there, never scaled) and the window's raw 32 x 32 RGBA pixels. Run it
again after changing the drawing; its outputs are committed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BG = (0x0b, 0x0e, 0x15)
FG = (0xff, 0xaa, 0x00)  # the default accent


def coverage(x, y):
    """Colour and alpha of one point of the unit square, (0,0) top left."""
    # rounded square
    r = 0.2
    dx = max(abs(x - 0.5) - (0.5 - r), 0)
    dy = max(abs(y - 0.5) - (0.5 - r), 0)
    if dx * dx + dy * dy > r * r:
        return None
    cx, cy = x - 0.47, y - 0.47
    d = math.hypot(cx, cy)
    ring = 0.2 < d < 0.3
    tail = abs((x - 0.62) - (y - 0.62)) < 0.07 and 0.58 < x < 0.8 and 0.58 < y < 0.8
    return FG if ring or tail else BG


def draw(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes([acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // n])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write(path, data):
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(data)


for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
    write(name, png(draw(size), size))
write("../frontend/src/assets/icon.png", png(draw(128), 128))
write("../frontend/src/assets/icon-96.png", png(draw(96), 96))
write("32x32.rgba", b"".join(draw(32)))
