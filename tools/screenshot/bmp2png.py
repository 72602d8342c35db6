"""BMP (24-bit, uncompressed, as winshot writes it) to PNG, with the
standard library only."""
import struct
import sys
import zlib

__all__ = ["read_bmp", "write_png", "bmp_to_png"]


def read_bmp(path):
    """-> (width, height, rows): rows top-down, each bytes of RGB."""
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP file")
    off = struct.unpack_from("<I", data, 10)[0]
    _, width, height, _, bits, comp = struct.unpack_from("<IiiHHI", data, 14)
    if bits != 24 or comp != 0:
        raise ValueError(f"{path}: only 24-bit uncompressed BMP files are read")
    stride = (width * 3 + 3) & ~3
    bottom_up = height > 0
    height = abs(height)
    rows = []
    for y in range(height):
        start = off + y * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    if bottom_up:
        rows.reverse()
    return width, height, rows


def _chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)     # filter 0 on every row
    png = (b"\x89PNG\r\n\x1a\n" +
           _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
           _chunk(b"IDAT", zlib.compress(raw, 9)) +
           _chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def bmp_to_png(bmp, png):
    write_png(png, *read_bmp(bmp))


if __name__ == "__main__":
    bmp_to_png(sys.argv[1], sys.argv[2])
