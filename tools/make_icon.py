#!/usr/bin/env python3
"""Writes the game's window icon: a pale quill stroke on a night-blue field, 32x32 and 16x16."""
import math
import struct
import sys


def pixel(x, y, size):
    # Coordinates in 0..1, y up.
    u, v = (x + 0.5) / size, 1.0 - (y + 0.5) / size
    r = math.hypot(u - 0.5, v - 0.5)
    if r > 0.48:
        return (0, 0, 0, 0)
    # The quill: a leaf from lower left to upper right, widest in the middle, its spine darker.
    along = (u - 0.18) / 0.64
    if not 0.0 <= along <= 1.0:
        return (70, 30, 28, 255)  # BGRA night blue
    width = 0.11 * math.sin(math.pi * along)
    off = v - (0.18 + 0.64 * along)
    if abs(off) < width:
        return (205, 232, 240, 255) if abs(off) > 0.015 else (120, 150, 170, 255)
    return (70, 30, 28, 255)  # BGRA night blue


def bmp_entry(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        rows.append(b"".join(struct.pack("BBBB", *pixel(x, y, size)) for x in range(size)))
    xor = b"".join(rows)
    mask_row = ((size + 31) // 32) * 4
    and_mask = bytes(mask_row * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(path):
    sizes = [32, 16]
    images = [bmp_entry(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
