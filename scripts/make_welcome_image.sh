#!/bin/sh
# Draws the welcome picture of new accounts (a blue gradient with a white speech bubble)
# and writes it as a C++ byte array to src/configure/welcome_image.cpp. Needs python3 and
# the vips command of libvips.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp/welcome.ppm" <<'PY'
import sys
w = h = 320
out = bytearray(b"P6 %d %d 255\n" % (w, h))
for y in range(h):
    for x in range(w):
        r, g, b = 30 + x * 40 // w, 90 + y * 80 // h, 200 + (x + y) * 40 // (w + h)
        dx, dy = (x - 160) / 110.0, (y - 150) / 80.0
        tail = 110 <= x <= 150 and 210 <= y <= 250 and (x - 110) >= (y - 210)
        if dx * dx + dy * dy <= 1.0 or tail:
            r = g = b = 250
        for cx in (120, 160, 200):
            if (x - cx) ** 2 + (y - 150) ** 2 <= 100:
                r, g, b = 30, 90, 200
        out += bytes((r, g, b))
open(sys.argv[1], "wb").write(out)
PY
vips copy "$tmp/welcome.ppm" "$tmp/welcome.jpg[Q=85,strip]"
{
  echo "// The welcome picture, drawn by scripts/make_welcome_image.sh (generated, do not edit)."
  echo "#include \"configure/welcome_image.hpp\""
  echo ""
  echo "namespace avelin {"
  echo ""
  echo "namespace {"
  echo "const uint8_t kWelcomeImage[] = {"
  xxd -i < "$tmp/welcome.jpg"
  echo "};"
  echo "}  // namespace"
  echo ""
  echo "std::span<const uint8_t> welcome_image() {"
  echo "  return kWelcomeImage;"
  echo "}"
  echo ""
  echo "}  // namespace avelin"
} > "$here/src/configure/welcome_image.cpp"
