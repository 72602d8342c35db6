#!/usr/bin/env python3
"""Draws the print manager's icons: the program icon ICON1 and the nine
entry-status icons 200..208 (image n of the list windows is status n).

Each icon is drawn as 16x16 pixel art and stored at 16x16 and, pixel
doubled, at 32x32, as 4-bit BMP-in-ICO images with the standard 16-colour
palette.  No packages beyond the standard library.

    python3 tools/mkicons.py [OUTDIR]      (default: printmgr/res)
"""
import os
import struct
import sys

# The standard 16-colour palette, (r, g, b), and the letters that pick them.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
COLOURS = {
    "k": 0, "r": 1, "g": 2, "o": 3, "n": 4, "p": 5, "t": 6, "s": 7,
    "d": 8, "R": 9, "G": 10, "Y": 11, "B": 12, "M": 13, "C": 14, "W": 15,
}
# '.' is the background: transparent in the program icon, white in the
# status icons (the list's image list has no mask, so they are opaque).
BACKGROUND = "."

ICONS = {
    "icon1.ico": (True, [        # printer with a label coming out
        "....kkkkkkkk....",
        "....kYYYYYYk....",
        "....kYkkkkYk....",
        "....kYYYYYYk....",
        "....kYkkkYYk....",
        ".kkkkkkkkkkkkkk.",
        "kssssssssssssssk",
        "kssssssssssGGssk",
        "kssssssssssssssk",
        "kddddddddddddddk",
        "kdkkkkkkkkkkkkdk",
        "kdkWWWWWWWWWWkdk",
        ".kkWkkkkkkkkWkk.",
        "...kWWWWWWWWk...",
        "...kkkkkkkkkk...",
        "................",
    ]),
    "status0.ico": (False, [     # no status: blank
        "................",
    ] * 16),
    "status1.ico": (False, [     # queued: hourglass
        "................",
        "..kkkkkkkkkkkk..",
        "...kWWWWWWWWk...",
        "...kYYYYYYYYk...",
        "....kYYYYYYk....",
        ".....kYYYYk.....",
        "......kYYk......",
        ".......kk.......",
        ".......kk.......",
        "......kWWk......",
        ".....kWWYWk.....",
        "....kWWYYWWk....",
        "...kWYYYYYYWk...",
        "...kYYYYYYYYk...",
        "..kkkkkkkkkkkk..",
        "................",
    ]),
    "status2.ico": (False, [     # receiving: arrow into a tray
        "......BBBB......",
        "......BBBB......",
        "......BBBB......",
        "......BBBB......",
        "......BBBB......",
        "...BBBBBBBBBB...",
        "....BBBBBBBB....",
        ".....BBBBBB.....",
        "......BBBB......",
        ".......BB.......",
        ".kk..........kk.",
        ".kk..........kk.",
        ".kk..........kk.",
        ".kkkkkkkkkkkkkk.",
        ".kkkkkkkkkkkkkk.",
        "................",
    ]),
    "status3.ico": (False, [     # printed: green tick
        "................",
        "..............g.",
        ".............gGg",
        "............gGGg",
        "...........gGGg.",
        "..........gGGg..",
        ".g.......gGGg...",
        "gGg.....gGGg....",
        "gGGg...gGGg.....",
        ".gGGg.gGGg......",
        "..gGGgGGg.......",
        "...gGGGg........",
        "....gGg.........",
        ".....g..........",
        "................",
        "................",
    ]),
    "status4.ico": (False, [     # printing: printer with paper
        "................",
        "....kkkkkkkk....",
        "....kWWWWWWk....",
        "....kWkkkkWk....",
        "....kWWWWWWk....",
        ".kkkkkkkkkkkkkk.",
        "kssssssssssssssk",
        "kssssssssssGGssk",
        "kssssssssssssssk",
        "kddddddddddddddk",
        "kdkkkkkkkkkkkkdk",
        "kdkWWWWWWWWWWkdk",
        ".kkWkkkkkkkkWkk.",
        "...kWkkkkkkWk...",
        "...kWWWWWWWWk...",
        "...kkkkkkkkkk...",
    ]),
    "status5.ico": (False, [     # label error: yellow label with !
        "................",
        "..kkkkkkkkkkkk..",
        ".kYYYYYYYYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYYYYYYYYk.",
        ".kYYYYYYYYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYkkYYYYYk.",
        ".kYYYYYYYYYYYYk.",
        "..kkkkkkkkkkkk..",
        "................",
    ]),
    "status6.ico": (False, [     # label change: swap arrows
        "................",
        "..........B.....",
        "..........BB....",
        ".BBBBBBBBBBBB...",
        ".BBBBBBBBBBBBB..",
        ".BBBBBBBBBBBB...",
        "..........BB....",
        "..........B.....",
        ".....p..........",
        "....pp..........",
        "...pppppppppppp.",
        "..ppppppppppppp.",
        "...pppppppppppp.",
        "....pp..........",
        ".....p..........",
        "................",
    ]),
    "status7.ico": (False, [     # error: red stop with a white cross
        "................",
        ".....RRRRRR.....",
        "...RRRRRRRRRR...",
        "..RRRRRRRRRRRR..",
        "..RRWWRRRRWWRR..",
        ".RRRWWWRRWWWRRR.",
        ".RRRRWWWWWWRRRR.",
        ".RRRRRWWWWRRRRR.",
        ".RRRRRWWWWRRRRR.",
        ".RRRRWWWWWWRRRR.",
        ".RRRWWWRRWWWRRR.",
        "..RRWWRRRRWWRR..",
        "..RRRRRRRRRRRR..",
        "...RRRRRRRRRR...",
        ".....RRRRRR.....",
        "................",
    ]),
    "status8.ico": (False, [     # cancelled: grey X
        "................",
        "................",
        "..dd........dd..",
        "..ddd......ddd..",
        "...ddd....ddd...",
        "....ddd..ddd....",
        ".....dddddd.....",
        "......dddd......",
        "......dddd......",
        ".....dddddd.....",
        "....ddd..ddd....",
        "...ddd....ddd...",
        "..ddd......ddd..",
        "..dd........dd..",
        "................",
        "................",
    ]),
}


def scale(rows, factor):
    out = []
    for row in rows:
        wide = "".join(ch * factor for ch in row)
        out.extend([wide] * factor)
    return out


def bmp_image(rows, transparent):
    """One BMP-in-ICO image: header, palette, 4-bit colours, 1-bit mask,
    both bottom-up with rows padded to 4 bytes."""
    size = len(rows)
    for row in rows:
        assert len(row) == size, (len(row), row)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, ch in enumerate(row):
            if ch == BACKGROUND:
                # Transparent: mask bit set over black; opaque: white.
                index = 0 if transparent else COLOURS["W"]
                if transparent:
                    bits[x // 8] |= 0x80 >> (x % 8)
            else:
                index = COLOURS[ch]
            if x % 2 == 0:
                line[x // 2] |= index << 4
            else:
                line[x // 2] |= index
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def ico_file(rows, transparent):
    images = [(16, bmp_image(rows, transparent)),
              (32, bmp_image(scale(rows, 2), transparent))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    outdir = argv[1] if len(argv) > 1 else os.path.join(root, "printmgr", "res")
    os.makedirs(outdir, exist_ok=True)
    for name, (transparent, rows) in ICONS.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(ico_file(rows, transparent))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
