#!/usr/bin/env python3
"""Draws the core's built-in avatar icons and writes them to src/contact/icons.cpp.

Each icon is a white symbol on a coloured disc, so that a chat without a picture of its own
still shows what it is: an archive box for the archived chats, a speech bubble with an "i"
for the device chat, a bookmark for saved messages and an envelope for unencrypted mail.
Only the standard library is used: the shapes are signed distance functions, pixels near an
edge are supersampled for their coverage, and zlib and struct write the PNG.

Usage: scripts/draw-icons.py [OUTPUT]   (default: src/contact/icons.cpp of this checkout)
"""

import math
import os
import struct
import sys
import zlib

SUB = 5  # supersamples per axis for pixels that an edge crosses

# Shapes work in a unit square (0..1, y down) and return a signed distance in those units:
# negative inside, positive outside.


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, r=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r

    return d


def segment(ax, ay, bx, by, r):
    """A stroke from a to b with round caps, r half its width."""
    dx, dy = bx - ax, by - ay
    len2 = dx * dx + dy * dy

    def d(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / len2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r

    return d


def polygon(points, r=0.0):
    """A simple polygon, its corners rounded by r (the outline grows by r)."""
    n = len(points)

    def d(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            ex, ey = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(x - ax - t * ex, y - ay - t * ey))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / (ey or 1e-12):
                inside = not inside
        return (-best if inside else best) - r

    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


# The icons: a disc colour and the white symbol on it. Holes cut into the symbol let the
# disc show through, so the symbol's details stay visible at small sizes.


def archive_symbol():
    lid = box(0.24, 0.29, 0.76, 0.41, 0.025)
    body = box(0.28, 0.445, 0.72, 0.72, 0.03)
    handle = segment(0.43, 0.53, 0.57, 0.53, 0.024)
    return union(lid, minus(body, handle))


def device_symbol():
    bubble = union(box(0.23, 0.25, 0.77, 0.66, 0.09),
                   polygon([(0.33, 0.60), (0.47, 0.60), (0.30, 0.78)], 0.01))
    letter = union(circle(0.5, 0.345, 0.042),
                   box(0.463, 0.42, 0.537, 0.58, 0.02))
    return minus(bubble, letter)


def saved_messages_symbol():
    return polygon([(0.345, 0.25), (0.655, 0.25), (0.655, 0.75), (0.5, 0.62), (0.345, 0.75)], 0.02)


def unencrypted_symbol():
    body = box(0.22, 0.31, 0.78, 0.69, 0.04)
    w = 0.028
    flap = union(segment(0.265, 0.355, 0.5, 0.535, w), segment(0.5, 0.535, 0.735, 0.355, w))
    return minus(body, flap)


ICONS = [
    # name in icons.cpp, size, disc colour, symbol
    ("k_archive", 256, (0x8a, 0x6d, 0x4b), archive_symbol()),
    ("k_device", 256, (0x3b, 0x82, 0xd6), device_symbol()),
    ("k_saved_messages", 256, (0x2a, 0x9d, 0x8f), saved_messages_symbol()),
    ("k_unencrypted", 480, (0x7a, 0x84, 0x90), unencrypted_symbol()),
]


def coverage(shape, px, py, size):
    """The share of pixel (px, py) that the shape covers."""
    d = shape((px + 0.5) / size, (py + 0.5) / size) * size
    if d <= -0.75:
        return 1.0
    if d >= 0.75:
        return 0.0
    hits = 0
    for sy in range(SUB):
        for sx in range(SUB):
            if shape((px + (sx + 0.5) / SUB) / size, (py + (sy + 0.5) / SUB) / size) < 0:
                hits += 1
    return hits / (SUB * SUB)


def render(size, colour, symbol):
    disc = circle(0.5, 0.5, 0.5)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            a = coverage(disc, px, py, size)
            if a == 0.0:
                row += b"\0\0\0\0"
                continue
            # The symbol lies well inside the disc, so white over the disc colour suffices.
            s = coverage(symbol, px, py, size)
            row += bytes(round(c + (255 - c) * s) for c in colour) + bytes([round(255 * a)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    # Filter "up" on every row: the shapes are mostly vertical runs, which it turns into zeros.
    raw = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        raw.append(2)
        raw += bytes((b - p) & 0xFF for b, p in zip(row, prev))
        prev = row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def cpp_array(name, data):
    lines = ["constexpr uint8_t %s[] = {" % name]
    for i in range(0, len(data), 20):
        lines.append("    " + " ".join("0x%02x," % b for b in data[i:i + 20]))
    lines.append("};")
    return "\n".join(lines)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "src", "contact", "icons.cpp")
    arrays = [cpp_array(name, png(size, render(size, colour, symbol)))
              for name, size, colour, symbol in ICONS]
    text = ("// The built-in icons: white symbols on coloured discs, drawn for this program by\n"
            "// scripts/draw-icons.py (run it to redraw them).\n"
            "#include \"contact/icons.hpp\"\n\n"
            "namespace avelin::icons {\n\n"
            "namespace {\n" + "\n".join(arrays) + "\n}  // namespace\n\n"
            "std::span<const uint8_t> archive() { return k_archive; }\n"
            "std::span<const uint8_t> device() { return k_device; }\n"
            "std::span<const uint8_t> saved_messages() { return k_saved_messages; }\n"
            "std::span<const uint8_t> unencrypted() { return k_unencrypted; }\n\n"
            "}  // namespace avelin::icons\n")
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
