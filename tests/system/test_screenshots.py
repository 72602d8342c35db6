"""The screenshot script in its short form: it starts the real print
manager on a prefix and display of its own, prints a job and writes the
main window's picture as a PNG that shows it."""
import os
import shutil
import struct
import subprocess
import zlib

from conftest import ROOT


MAIN_SIZE = (510, 280)


def read_png(path):
    """-> (width, height, set of RGB pixels), for the PNG files bmp2png writes."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + n]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == struct.unpack_from(">I", data, pos + 8 + n)[0]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            assert (depth, colour) == (8, 2)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    pixels = set()
    for y in range(height):
        row = raw[y * stride + 1:(y + 1) * stride]
        pixels.update(row[i:i + 3] for i in range(0, len(row), 3))
    return width, height, pixels


def test_short_form_writes_the_print_manager_picture(tmp_path):
    prefix = tmp_path / "prefix"
    out = tmp_path / "out"
    env = dict(os.environ, ORV_WINEPREFIX=str(prefix), ORV_SKIP_SETUP="1")
    env.pop("WINEPREFIX", None)
    try:
        proc = subprocess.run([str(ROOT / "scripts" / "screenshots.sh"), "--quick", "--out", str(out)],
                              env=env, capture_output=True, text=True, timeout=600,
                              errors="replace")
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=str(prefix)),
                       capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    png = out / "print-manager-queue.png"
    assert f"screenshots: {png}" in proc.stdout
    width, height, pixels = read_png(png)
    assert (width, height) == MAIN_SIZE
    # A drawn window (caption, menu, list, icons, text), not an empty area.
    assert len(pixels) > 20, len(pixels)
    shutil.rmtree(prefix, ignore_errors=True)
