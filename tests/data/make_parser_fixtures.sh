#!/bin/sh
# Makes the fixtures that the parser tests add (see README.md): scan scripts
# and samplings that the first set leaves out. Needs python3 and
# libjpeg-turbo-progs (cjpeg).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/picture.ppm" <<'PY'
import sys
w, h = 97, 45
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes([(x * 5 + y * 3) & 0xFF, (x * y) & 0xFF, (255 - 4 * x + y) & 0xFF])
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h) + px)
PY

# Successive approximation down to Al 3, refinement scans for DC and AC.
cat > "$tmp/sa.txt" <<'SCANS'
0,1,2: 0-0, 0, 3;
0: 1-5, 0, 3;
2: 1-63, 0, 2;
1: 1-63, 0, 2;
0: 6-63, 0, 3;
0,1,2: 0-0, 3, 2;
0: 1-63, 3, 2;
0,1,2: 0-0, 2, 1;
1: 1-63, 2, 1;
2: 1-63, 2, 1;
0: 1-63, 2, 1;
0,1,2: 0-0, 1, 0;
0: 1-63, 1, 0;
1: 1-63, 1, 0;
2: 1-63, 1, 0;
SCANS
cjpeg -quality 85 -scans "$tmp/sa.txt" -restart 3B "$tmp/picture.ppm" > colour_sa_deep_restart.jpg
cjpeg -quality 75 -sample 4x1,1x1,1x1 -restart 1 "$tmp/picture.ppm" > colour_411_restart_rows.jpg
cjpeg -quality 90 -sample 1x2,1x1,1x1 -optimize "$tmp/picture.ppm" > colour_440_optimized.jpg
