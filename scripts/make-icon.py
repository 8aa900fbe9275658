#!/usr/bin/env python3
"""Draws the application icon (256 x 256 PNG) with the standard library only.

A deep-blue rounded square with a light ring and a lattice of dots inside it: the ring stands for the
coin, the lattice for the lattice-based signatures the accounts use.
"""
import math
import struct
import sys
import zlib

SIZE = 256


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    # Rounded square with anti-aliased edge.
    r = 48
    dx = max(abs(x - cx) - (SIZE / 2 - r), 0)
    dy = max(abs(y - cy) - (SIZE / 2 - r), 0)
    edge = r - math.hypot(dx, dy)
    alpha = max(0.0, min(1.0, edge + 0.5))
    if alpha == 0:
        return (0, 0, 0, 0)
    t = y / SIZE
    base = (int(18 + 20 * t), int(52 + 40 * t), int(120 + 60 * t))
    d = math.hypot(x - cx, y - cy)
    ring = max(0.0, 1.0 - abs(d - 86) / 9)
    lattice = 0.0
    if d < 70:
        gx = (x - cx) / 22
        gy = (y - cy) / 22
        fx, fy = gx - round(gx), gy - round(gy)
        lattice = max(0.0, 1.0 - math.hypot(fx, fy) * 22 / 5.5)
    glow = max(ring, lattice)
    colour = tuple(int(c + (245 - c) * glow) for c in base)
    return colour + (int(255 * alpha),)


def main(path):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            row.extend(pixel(x, y))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/app/icons/solvane-wallet.png")
