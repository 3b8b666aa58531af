#!/usr/bin/env python3
"""Writes the program's icon resource 1: a 32 x 32 OS/2 colour icon with a
16-colour palette (white and pure blue used) and an all-zero mask pair.

The picture: a white border 2 pixels wide, a white vertical bar 4 pixels wide
down the middle (columns 14 to 17 from the left), a white horizontal bar 3
pixels high (rows 11 to 13 from the top) from the middle bar to the right
border, pure blue everywhere else.

Usage: make_icon.py OUT.ico
"""
import struct
import sys

W = H = 32
# 16-colour palette as (red, green, blue); index 12 is pure blue, 15 white.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLUE, WHITE = 12, 15


def pixel(col, row):
    """Palette index at column col, row row (row 0 at the top)."""
    if col < 2 or col >= W - 2 or row < 2 or row >= H - 2:
        return WHITE
    if 14 <= col <= 17:
        return WHITE
    if 11 <= row <= 13 and col > 17:
        return WHITE
    return BLUE


def header(cx, cy, bits, off_bits):
    # BITMAPFILEHEADER: usType 'CI', cbSize, hotspot x, y, offBits; then the
    # 12-byte BITMAPINFOHEADER: cbFix, cx, cy, cPlanes, cBitCount.
    return struct.pack("<HIhhI", 0x4943, 26, W // 2, H // 2, off_bits) + \
        struct.pack("<IHHHH", 12, cx, cy, 1, bits)


def main():
    mono_palette = bytes([0, 0, 0, 255, 255, 255])
    colour_palette = b"".join(bytes([b, g, r]) for (r, g, b) in PALETTE)
    headers_size = 26 + len(mono_palette) + 26 + len(colour_palette)
    mask_bytes = 4 * 2 * H          # 32 bits a row, XOR and AND masks stacked
    mask_off = headers_size
    colour_off = mask_off + mask_bytes
    out = header(W, 2 * H, 1, mask_off) + mono_palette
    out += header(W, H, 4, colour_off) + colour_palette
    out += bytes(mask_bytes)        # all zero: the colour bitmap shows everywhere
    for row in reversed(range(H)):  # rows are stored bottom-up
        line = bytearray()
        for col in range(0, W, 2):
            line.append(pixel(col, row) << 4 | pixel(col + 1, row))
        out += line
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
