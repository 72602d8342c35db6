#!/usr/bin/env python3
"""Draws the installer's Welcome and Finish page picture (164x314, 24-bit
BMP): the print manager's icon, pixel art enlarged, on a light panel, in
place of the stock picture of the installer maker.

    python3 packaging/wizard.py OUT.bmp
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import mkicons  # noqa: E402

WIDTH, HEIGHT = 164, 314
PANEL = (232, 238, 246)
FACTOR = 6           # 16x16 art to 96x96
TOP = 40


def picture():
    _, rows = mkicons.ICONS["icon1.ico"]
    art = mkicons.scale(rows, FACTOR)
    left = (WIDTH - len(art[0])) // 2
    pixels = [[PANEL] * WIDTH for _ in range(HEIGHT)]
    for y, row in enumerate(art):
        for x, ch in enumerate(row):
            if ch != mkicons.BACKGROUND:
                pixels[TOP + y][left + x] = mkicons.PALETTE[mkicons.COLOURS[ch]]
    return pixels


def bmp(pixels):
    stride = (WIDTH * 3 + 3) // 4 * 4
    data = bytearray()
    for row in reversed(pixels):          # bottom-up
        line = bytearray(b"".join(struct.pack("BBB", b, g, r) for r, g, b in row))
        data += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return head + info + bytes(data)


def main(argv):
    with open(argv[1], "wb") as f:
        f.write(bmp(picture()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
