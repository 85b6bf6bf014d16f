#!/usr/bin/env python3
"""Draws the head's own icon, a crate with a down arrow, as a 16-colour .ico (16x16, 32x32).

Usage: make_icon.py OUT.ico
"""
import struct
import sys

# The 16 standard VGA colours, as (blue, green, red).
PALETTE = [(0, 0, 0), (0, 0, 128), (0, 128, 0), (0, 128, 128), (128, 0, 0), (128, 0, 128),
           (128, 128, 0), (192, 192, 192), (128, 128, 128), (0, 0, 255), (0, 255, 0),
           (0, 255, 255), (255, 0, 0), (255, 0, 255), (255, 255, 0), (255, 255, 255)]
TRANSPARENT, BLACK, DARK_YELLOW, YELLOW, WHITE, DARK_BLUE = None, 0, 3, 11, 15, 4


def draw(size):
    """Rows of palette indices (None = transparent), top row first."""
    s = size / 16.0
    px = [[TRANSPARENT] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            u, v = x / s, y / s
            if 1 <= u < 15 and 3 <= v < 15:  # the crate
                edge = u < 1 + 1 / s * (1 if size == 16 else 2) or u >= 15 - 1 / s * (
                    1 if size == 16 else 2) or v < 3 + 1 / s or v >= 15 - 1 / s
                px[y][x] = BLACK if edge else (DARK_YELLOW if int(v) % 4 == 0 else YELLOW)
    # a down arrow in the middle of the crate
    for y in range(size):
        for x in range(size):
            u, v = (x + 0.5) / s, (y + 0.5) / s
            shaft = 6.5 <= u < 9.5 and 1 <= v < 9
            head = 9 <= v < 13 and abs(u - 8) < (13 - v)
            if shaft or head:
                px[y][x] = DARK_BLUE
    return px


def image(size):
    px = draw(size)
    xor_row = ((size * 4 + 31) // 32) * 4
    and_row = ((size + 31) // 32) * 4
    xor, mask = bytearray(), bytearray()
    for row in reversed(px):  # bottom-up
        bits = bytearray(xor_row)
        mbits = bytearray(and_row)
        for x, c in enumerate(row):
            index = 0 if c is None else c
            bits[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is None:
                mbits[x // 8] |= 0x80 >> (x % 8)
        xor += bits
        mask += mbits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for b, g, r in PALETTE)
    return header + palette + bytes(xor) + bytes(mask)


def main():
    images = [image(16), image(32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
