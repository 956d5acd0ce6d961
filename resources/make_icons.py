#!/usr/bin/env python3
"""Draws the program icons of the suite and writes them as Windows .ico files (32-bit BMP entries),
and the small tool icons as PNG files.

Run from this folder: python3 make_icons.py
"""
import struct
import zlib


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


def vexodesk_pixel(connected):
    """RGBA of the Vexodesk icon: a terminal screen with a prompt and a cursor; the screen glows
    green while connected and is grey when not."""
    text = (90, 230, 120, 255) if connected else (170, 175, 180, 255)
    screen = (20, 40, 30, 255) if connected else (55, 58, 62, 255)

    def pixel(x, y, n):
        u = n / 32.0
        fx, fy = x / u, y / u
        if 3 <= fx < 29 and 4 <= fy < 24:
            if 5 <= fx < 27 and 6 <= fy < 22:
                # prompt ">" on the first line, a block cursor after it, a line of answer below
                if 7 <= fx < 12 and 8 <= fy < 14 and abs((fy - 11) * 0.8) <= (fx - 7) * 0.75 + 0.2 \
                        and abs((fy - 11) * 0.8) >= (fx - 7) * 0.75 - 1.2:
                    return text
                if 13 <= fx < 16 and 9 <= fy < 14:
                    return text
                if 7 <= fx < 22 and 16.5 <= fy < 18.5:
                    return text
                return screen
            return (70, 86, 110, 255)
        if 13 <= fx < 19 and 24 <= fy < 27:
            return (70, 86, 110, 255)
        if 8 <= fx < 24 and 27 <= fy < 29:
            return (70, 86, 110, 255)
        return (0, 0, 0, 0)

    return pixel


def page(fx, fy):
    """A sheet of paper with a folded corner, on a 16 x 16 grid; None outside it."""
    if not (3 <= fx < 13 and 1 <= fy < 15):
        return None
    if fx >= 9 and fy < 5 and (fx - 9) > (fy - 1):
        return None
    border = fx < 4 or fx >= 12 or fy < 2 or fy >= 14 or (fx >= 9 and fy < 5 and (fx - 9) > (fy - 2))
    return (90, 100, 115, 255) if border else (250, 250, 245, 255)


def new_pixel(x, y, n):
    fx, fy = x * 16.0 / n, y * 16.0 / n
    return page(fx, fy) or (0, 0, 0, 0)


def open_pixel(x, y, n):
    """An opened folder."""
    fx, fy = x * 16.0 / n, y * 16.0 / n
    if 1 <= fx < 7 and 3 <= fy < 5:
        return (190, 140, 40, 255)
    if 1 <= fx < 15 and 5 <= fy < 14:
        if fy >= 8 and fx >= 2 + (14 - fy) * 0.3:
            return (245, 200, 80, 255)
        return (200, 150, 50, 255)
    return (0, 0, 0, 0)


def disk(fx, fy):
    """A floppy disk on a 16 x 16 grid; None outside it."""
    if not (2 <= fx < 14 and 2 <= fy < 14):
        return None
    if 4 <= fx < 11 and 2 <= fy < 6:
        return (210, 215, 225, 255)
    if 4 <= fx < 12 and 9 <= fy < 14:
        return (245, 245, 245, 255)
    return (50, 80, 150, 255)


def save_pixel(x, y, n):
    fx, fy = x * 16.0 / n, y * 16.0 / n
    return disk(fx, fy) or (0, 0, 0, 0)


def save_as_pixel(x, y, n):
    """The disk with a pencil across its lower right corner."""
    fx, fy = x * 16.0 / n, y * 16.0 / n
    if 8 <= fx < 16 and 8 <= fy < 16 and abs((fx - 8) - (15 - fy) * 1.0) < 1.3:
        return (200, 60, 40, 255)
    return disk(fx * 1.15, fy * 1.15) or (0, 0, 0, 0)


def write_png(path, pixel, n):
    raw = b''
    for y in range(n):
        raw += b'\0' + b''.join(bytes(pixel(x, y, n)) for x in range(n))

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    out = b'\x89PNG\r\n\x1a\n'
    out += chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
    out += chunk(b'IDAT', zlib.compress(raw, 9))
    out += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(out)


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
    write_ico('vexodesk.ico', vexodesk_pixel(True), [16, 32, 48])
    write_ico('vexodeskOff.ico', vexodesk_pixel(False), [16, 32, 48])
    for name, pixel in (('new', new_pixel), ('open', open_pixel), ('save', save_pixel),
                        ('saveAs', save_as_pixel)):
        write_png('icones/%s.png' % name, pixel, 32)
    write_ico('SlotLdr.ico', slotload_pixel, [16, 32, 48])
