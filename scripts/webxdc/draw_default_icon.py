#!/usr/bin/env python3
"""Draws the default icon of webxdc apps without one and writes it as a C++ byte list.

A circular speech bubble on a near-black square, split diagonally into a light teal left
half and a dark slate right half, with a pair of angle brackets in the opposite colours.
256 x 256 pixels, 8-bit RGBA. Usage: draw_default_icon.py OUT.inc
"""
import math
import struct
import sys
import zlib

SIZE = 256
BACK = (0x14, 0x16, 0x18, 255)
TEAL = (0x8c, 0xd9, 0xd0, 255)
SLATE = (0x2f, 0x3e, 0x4c, 255)
SS = 4  # samples per axis for smooth edges


def in_bubble(x, y):
    cx, cy, r = 128.0, 120.0, 92.0
    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
        return True
    # the tail at the lower left
    ax, ay, bx, by, tx, ty = 60.0, 170.0, 100.0, 200.0, 44.0, 226.0
    def side(px, py, qx, qy, rx, ry):
        return (qx - px) * (ry - py) - (qy - py) * (rx - px)
    d1, d2, d3 = side(ax, ay, bx, by, x, y), side(bx, by, tx, ty, x, y), side(tx, ty, ax, ay, x, y)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


def near_segment(x, y, ax, ay, bx, by, w):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= w


def in_brackets(x, y):
    w = 7.0
    return (near_segment(x, y, 104, 92, 80, 120, w) or near_segment(x, y, 80, 120, 104, 148, w) or
            near_segment(x, y, 152, 92, 176, 120, w) or near_segment(x, y, 176, 120, 152, 148, w))


def colour(x, y):
    left = x + y < 248  # the diagonal from top right to bottom left
    if in_bubble(x, y):
        half, other = (TEAL, SLATE) if left else (SLATE, TEAL)
        return other if in_brackets(x, y) else half
    return BACK


def pixel(px, py):
    acc = [0, 0, 0, 0]
    for i in range(SS):
        for j in range(SS):
            c = colour(px + (i + 0.5) / SS, py + (j + 0.5) / SS)
            for k in range(4):
                acc[k] += c[k]
    return bytes(round(a / (SS * SS)) for a in acc)


def png():
    rows = b''.join(b'\0' + b''.join(pixel(x, y) for x in range(SIZE)) for y in range(SIZE))
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    ihdr = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(rows, 9)) +
            chunk(b'IEND', b''))


def main():
    data = png()
    lines = ['// Written by scripts/webxdc/draw_default_icon.py; do not edit.']
    for i in range(0, len(data), 16):
        lines.append(', '.join(f'0x{b:02x}' for b in data[i:i + 16]) + ',')
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print(f'{len(data)} bytes')


if __name__ == '__main__':
    main()
