#!/bin/sh
# Regenerates the JPEG fixtures of this folder (see README.md). Needs
# python3 and libjpeg-turbo-progs (cjpeg, jpegtran).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Deterministic pictures: smooth gradients with a little texture.
python3 - "$tmp" <<'PY'
import sys
out = sys.argv[1]
def ppm(name, w, h, colour):
    with open(f"{out}/{name}", "wb") as f:
        f.write(f"P{6 if colour else 5}\n{w} {h}\n255\n".encode())
        px = bytearray()
        for y in range(h):
            for x in range(w):
                t = (x * 7 + y * 13 + (x * y) % 17) & 0xFF
                if colour:
                    px += bytes([(x * 255 // max(w - 1, 1)) ^ (t & 0x1F),
                                 (y * 255 // max(h - 1, 1)),
                                 t])
                else:
                    px.append(t)
        f.write(px)
ppm("gray8.pgm", 8, 8, False)
ppm("gray.pgm", 61, 37, False)
ppm("colour.ppm", 83, 59, True)
PY

cjpeg -quality 75 "$tmp/gray8.pgm" > gray_8x8.jpg
cjpeg -quality 85 "$tmp/gray.pgm" > gray_61x37.jpg
cjpeg -quality 80 -sample 2x2 "$tmp/colour.ppm" > colour_420.jpg
cjpeg -quality 90 -sample 1x1 -optimize "$tmp/colour.ppm" > colour_444_optimized.jpg
cjpeg -quality 70 -sample 2x1 -restart 2B "$tmp/colour.ppm" > colour_422_restart.jpg
cjpeg -quality 80 -progressive "$tmp/colour.ppm" > colour_progressive.jpg
cjpeg -quality 80 -progressive -restart 1 "$tmp/gray.pgm" > gray_progressive_restart.jpg
jpegtran -copy all -progressive colour_444_optimized.jpg > colour_444_progressive.jpg
