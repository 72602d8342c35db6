#!/usr/bin/env python3
"""Draws the viewer's icon, orvdiag.ico: a page of message lines with a red
warning bar, at 32x32 and 16x16, 32 bits per pixel.  Standard library only.

    python3 mkicon.py [output]      (default: orvdiag.ico beside this script)
"""
import os
import struct
import sys

WHITE = (255, 255, 255, 255)
EDGE = (64, 64, 64, 255)
TEXT = (40, 70, 160, 255)
RED = (210, 30, 30, 255)
CLEAR = (0, 0, 0, 0)


def draw(size):
    """Rows of (r, g, b, a), top row first."""
    s = size / 32.0
    px = [[CLEAR] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y0 * s) + 1, int(y1 * s))):
            for x in range(int(x0 * s), max(int(x0 * s) + 1, int(x1 * s))):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    fill(4, 1, 28, 31, EDGE)            # page with a dark edge
    fill(5, 2, 27, 30, WHITE)
    for n, y in enumerate(range(6, 27, 4)):
        colour = RED if n == 2 else TEXT
        fill(8, y, 24 - (n % 2) * 5, y + 2, colour)
    return px


def image(size):
    px = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(px) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(px):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + xor + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "orvdiag.ico")
    sizes = (32, 16)
    images = [image(n) for n in sizes]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in zip(sizes, images):
        data += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main()
