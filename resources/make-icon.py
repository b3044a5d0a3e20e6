#!/usr/bin/env python3
"""Draws the program icon MAINICON: a maroon catalogue book with a gold "V"
and white page edges, 32 x 32 in an indexed (256-colour) PNG.

The picture is drawn pixel by pixel so the committed PNG is reproducible with
nothing but the standard library: run `python3 make-icon.py MAINICON.png`.
The larger icons of the desktop theme are the same pixels, each one drawn as
a square: `python3 make-icon.py icons/vtdig-64.png 64` (sizes 32 * k)."""
import struct
import sys
import zlib

W = H = 32
TRANSPARENT, MAROON, DARK, SPINE, PAGE, PAGELINE, GOLD, GOLDDARK = range(8)
PALETTE = [
    (0, 0, 0), (128, 0, 0), (80, 0, 0), (160, 32, 32),
    (250, 248, 240), (190, 185, 170), (232, 184, 40), (170, 120, 10),
]

px = [[TRANSPARENT] * W for _ in range(H)]


def rect(x0, y0, x1, y1, colour):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            px[y][x] = colour


# Page block showing on the right and bottom, behind the cover.
rect(7, 4, 28, 29, PAGE)
for y in range(6, 29, 2):
    px[y][27] = PAGELINE
    px[y][28] = PAGELINE
for x in range(8, 28, 2):
    px[29][x] = PAGELINE
# Cover with a dark outline and a lighter spine.
rect(3, 2, 26, 27, DARK)
rect(4, 3, 25, 26, MAROON)
rect(4, 3, 7, 26, SPINE)
for y in range(3, 27):
    px[y][8] = DARK
# A gold frame on the cover.
for x in range(10, 24):
    px[5][x] = GOLD
    px[24][x] = GOLD
for y in range(5, 25):
    px[y][10] = GOLD
    px[y][23] = GOLD
# The "V": two thick strokes meeting at the bottom.
for y in range(8, 22):
    t = y - 8
    left = 12 + t * 5 // 14
    right = 21 - t * 5 // 14
    for x in (left, left + 1):
        px[y][x] = GOLD
    for x in (right - 1, right):
        px[y][x] = GOLD
    px[y][left + 2 if left + 2 < right - 1 else left] = GOLDDARK if t < 12 else GOLD


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


size = int(sys.argv[2]) if len(sys.argv) > 2 else W
if size % W:
    sys.exit("make-icon.py: the size must be a multiple of 32")
scale = size // W
rows = [bytes(c for c in row for _ in range(scale)) for row in px for _ in range(scale)]
raw = b"".join(b"\x00" + row for row in rows)
palette = PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
       + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
       + chunk(b"tRNS", b"\x00")  # palette entry 0 is see-through
       + chunk(b"IDAT", zlib.compress(raw, 9))
       + chunk(b"IEND", b""))
with open(sys.argv[1] if len(sys.argv) > 1 else "MAINICON.png", "wb") as f:
    f.write(png)
