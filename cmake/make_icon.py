#!/usr/bin/env python3
"""Draws the installer's icon (the logo: a red tile with a white lens) and
writes it as resources of the executable: ICON/<n>/0 images (32-bit DIBs)
and the GROUP_ICON/501/0 directory that names them.

    make_icon.py OUTPUT_FOLDER
"""

import os
import struct
import sys

SIZES = (16, 32, 48)
GROUP_ID = 501


def pixel(size, x, y):
    """BGRA of the logo at pixel (x, y), y counted from the top."""
    scale = size / 32.0
    fx, fy = (x + 0.5) / scale, (y + 0.5) / scale
    inside = 2 <= fx <= 30 and 2 <= fy <= 30
    if not inside:
        return (0, 0, 0, 0)
    dx, dy = fx - 15, fy - 15
    distance = (dx * dx + dy * dy) ** 0.5
    ring = 6 <= distance <= 9
    handle = 18 <= fx <= 25 and 18 <= fy <= 25 and abs((fx - 18) - (fy - 18)) <= 2
    if ring or handle:
        return (255, 255, 255, 255)
    return (0x2a, 0x36, 0xd2, 255)


def image(size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):
        rows.append(b"".join(bytes(pixel(size, x, y)) for x in range(size)))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)
    return header + b"".join(rows) + mask


def main():
    out = sys.argv[1]
    entries = []
    for n, size in enumerate(SIZES, start=1):
        data = image(size)
        folder = os.path.join(out, "ICON", str(n))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "0"), "wb") as f:
            f.write(data)
        entries.append(struct.pack("<BBBBHHIH", size % 256, size % 256, 0, 0, 1, 32, len(data), n))
    folder = os.path.join(out, "GROUP_ICON", str(GROUP_ID))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "0"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(entries)) + b"".join(entries))


if __name__ == "__main__":
    main()
