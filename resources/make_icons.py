#!/usr/bin/env python3
"""Draws the program icons of the suite and writes them as Windows .ico files (32-bit BMP entries).

Run from this folder: python3 make_icons.py
"""
import struct


def vexoload_pixel(x, y, n):
    """RGBA of the Vexoload icon at (x, y) on an n x n grid: a chassis with card slots and an
    upward arrow (a software update)."""
    u = n / 32.0
    fx, fy = x / u, y / u
    # chassis body
    if 2 <= fx < 30 and 9 <= fy < 30:
        if 4 <= fx < 28 and 12 <= fy < 27:
            # card slots
            slot = int((fx - 4) // 4)
            if (fx - 4) % 4 < 2.5 and slot < 6:
                return (200, 210, 220, 255) if slot != 0 else (90, 200, 110, 255)
            return (40, 52, 70, 255)
        return (70, 86, 110, 255)
    # arrow above the chassis
    cx = 16
    if 1 <= fy < 9:
        half = (fy - 1) * 0.9
        if abs(fx - cx) <= half and fy < 6:
            return (60, 170, 80, 255)
        if abs(fx - cx) <= 2 and fy >= 6:
            return (60, 170, 80, 255)
    return (0, 0, 0, 0)


def slotload_pixel(x, y, n):
    """RGBA of the Slotload icon at (x, y) on an n x n grid: a plug-in module card with its chip
    and connector, and a downward arrow (firmware going into the module)."""
    u = n / 32.0
    fx, fy = x / u, y / u
    # arrow above the card
    cx = 16
    if 1 <= fy < 11:
        if abs(fx - cx) <= 2 and fy < 6:
            return (230, 140, 40, 255)
        half = (11 - fy) * 0.9
        if abs(fx - cx) <= half and fy >= 6:
            return (230, 140, 40, 255)
    # module card
    if 4 <= fx < 28 and 12 <= fy < 28:
        if 11 <= fx < 21 and 15 <= fy < 23:
            return (30, 30, 36, 255)  # chip
        return (40, 130, 80, 255)
    # edge connector
    if 6 <= fx < 26 and 28 <= fy < 31 and int(fx) % 3 != 2:
        return (220, 190, 80, 255)
    return (0, 0, 0, 0)


def bmp_entry(pixel, n):
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(n)):
        row = b''
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            row += bytes((b, g, r, a))
        rows.append(row)
    mask_row = ((n + 31) // 32) * 4
    mask = b'\0' * (mask_row * n)
    return header + b''.join(rows) + mask


def write_ico(path, pixel, sizes):
    entries = [bmp_entry(pixel, n) for n in sizes]
    offset = 6 + 16 * len(sizes)
    out = struct.pack('<HHH', 0, 1, len(sizes))
    for n, data in zip(sizes, entries):
        out += struct.pack('<BBBBHHII', n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b''.join(entries)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    write_ico('Vexoload.ico', vexoload_pixel, [16, 32, 48])
    write_ico('SlotLdr.ico', slotload_pixel, [16, 32, 48])
