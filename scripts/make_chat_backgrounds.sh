#!/bin/sh
# Draws the preset chat backgrounds (soft gradients and patterns of our own) and writes them,
# with their thumbnails, to shell/web/static/images/backgrounds/. Needs python3 and the vips
# command of libvips (with WebP). The pictures are committed; run this only to change them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out="$here/shell/web/static/images/backgrounds"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/thumb"
python3 - "$tmp" "$out" <<'PY'
import math, os, subprocess, sys

W = H = 720
out, dest = sys.argv[1], sys.argv[2]

def mix(a, b, t):
    t = min(1.0, max(0.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))

def smooth(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)

def flower(x, y):
    # petals of a large soft bloom around an off-centre point, on a rose to peach ground
    ground = mix((250, 214, 222), (255, 236, 214), y / H)
    dx, dy = x - W * 0.62, y - H * 0.4
    r, a = math.hypot(dx, dy), math.atan2(dy, dx)
    petal = 260 + 90 * math.cos(6 * a)
    inner = smooth((petal - r) / 60)
    c = mix(ground, (244, 170, 190), 0.55 * inner)
    return mix(c, (255, 222, 150), smooth((70 - r) / 40))

def bee(x, y):
    # a honeycomb of pale cells on warm amber
    s = 48.0
    q = (x * math.sqrt(3) / 3 - y / 3) / s
    r = y * 2 / 3 / s
    cx, cz = q, r
    cy = -cx - cz
    rx, ry, rz = round(cx), round(cy), round(cz)
    dx, dy, dz = abs(rx - cx), abs(ry - cy), abs(rz - cz)
    if dx > dy and dx > dz: rx = -ry - rz
    elif dy > dz: ry = -rx - rz
    else: rz = -rx - ry
    edge = max(abs(rx - cx), abs(ry - cy), abs(rz - cz))
    ground = mix((255, 216, 120), (240, 170, 70), (x + y) / (W + H))
    return mix(ground, (255, 238, 190), smooth((edge - 0.40) / 0.08) * 0.7)

def wheat(x, y):
    # a golden field: long soft diagonal strokes over a sky-to-gold gradient
    ground = mix((250, 236, 200), (222, 178, 92), smooth(y / H * 1.2 - 0.1))
    wave = math.sin((x * 0.9 + y * 0.35) / 11.0) * math.sin(y / 140.0 + x / 300.0)
    return mix(ground, (196, 146, 60), max(0.0, wave) * 0.35 * (y / H))

def mm(shift, colours):
    # soft overlapping discs on a two-colour gradient
    discs = [(0.2, 0.25, 0.18), (0.75, 0.3, 0.22), (0.45, 0.7, 0.26), (0.9, 0.85, 0.15), (0.1, 0.8, 0.12)]
    def draw(x, y):
        c = mix(colours[0], colours[1], (x * (1 - shift) + y * shift) / W)
        for i, (px, py, pr) in enumerate(discs):
            d = math.hypot(x - px * W, y - py * H) / (pr * W)
            c = mix(c, colours[2 + i % 2], (1 - smooth((d - 0.85) / 0.3)) * 0.45)
        return c
    return draw

def lake(x, y):
    # turquoise water under pale hills and a far range of mountains
    sky = mix((196, 226, 246), (238, 246, 252), y / (H * 0.45))
    ridge = H * (0.38 + 0.06 * math.sin(x / 90.0) + 0.03 * math.sin(x / 31.0 + 1.3))
    hills = H * (0.5 + 0.03 * math.sin(x / 150.0 + 2.0))
    if y < ridge: return sky
    if y < hills: return mix((150, 160, 184), (118, 134, 160), (y - ridge) / (hills - ridge))
    t = (y - hills) / (H - hills)
    water = mix((92, 200, 210), (30, 140, 170), t)
    return mix(water, (150, 225, 230), 0.15 * (1 + math.sin(y / 6.0 + math.sin(x / 40.0))) / 2)

def beach(x, y):
    # sky, sea and sand in bands, the shore line curving
    shore = H * (0.62 + 0.04 * math.sin(x / 120.0))
    if y < H * 0.35: return mix((170, 214, 240), (214, 236, 248), y / (H * 0.35))
    if y < shore:
        c = mix((60, 150, 190), (110, 200, 210), (y - H * 0.35) / (shore - H * 0.35))
        foam = smooth((y - shore + 18) / 18)
        return mix(c, (240, 248, 248), foam)
    return mix((240, 222, 186), (222, 196, 150), (y - shore) / (H - shore))

def glacier(x, y):
    # pale ice in facets: a slanted grid of cells, each a shade of blue
    u, v = (x + y * 0.5) / 120.0, (y - x * 0.3) / 120.0
    cell = (math.floor(u) * 7 + math.floor(v) * 13) % 5
    fu, fv = u - math.floor(u), v - math.floor(v)
    edge = min(fu, fv, 1 - fu, 1 - fv)
    base = mix((232, 244, 252), (150, 196, 228), cell / 4 * 0.6 + y / H * 0.4)
    return mix(base, (250, 253, 255), smooth((0.04 - edge) / 0.04) * 0.6)

PICTURES = {
    'flower': flower,
    'bee': bee,
    'wheat': wheat,
    'mm-1': mm(0.3, [(236, 230, 252), (214, 236, 250), (200, 186, 246), (255, 214, 226)]),
    'mm-2': mm(0.8, [(222, 246, 232), (252, 244, 214), (170, 226, 200), (255, 222, 170)]),
    'lake-tekapo': lake,
    'nz-beach': beach,
    'petito-moreno': glacier,
}

for name, draw in PICTURES.items():
    data = bytearray(b'P6 %d %d 255\n' % (W, H))
    for y in range(H):
        for x in range(W):
            data += bytes(int(v) for v in draw(x, y))
    # one raw picture at a time: each is encoded and removed before the next is drawn
    raw = f'{out}/{name}.ppm'
    open(raw, 'wb').write(data)
    kind = '.jpg[Q=82,strip]' if name == 'lake-tekapo' else '.webp[Q=80,strip]'
    subprocess.run(['vips', 'copy', raw, f'{dest}/{name}{kind}'], check=True)
    subprocess.run(['vips', 'thumbnail', raw, f'{dest}/thumb/{name}{kind}', '160'], check=True)
    os.remove(raw)
PY
