#!/bin/sh
# Throughput and peak memory over the shared corpus, all in one run:
#   in-process (vorpex_bench, best of 3 per file), on the real photos and on
#   every file: ParseJpeg, parse + JPEG writer, libjpeg-turbo's coefficient
#   read, the coefficient pass alone and CompressJpegImage of a parsed
#   image, the coefficient sections alone and DecompressJpegImage of its
#   container;
#   per process (best of 3 per file, start-up included): jpegtran -copy all
#   next to the converter's e and d, on the real photos and on every file,
#   with the ratio to jpegtran and the container size over the JPEG size.
# MB/s always counts JPEG bytes. Usage: scripts/bench.sh [BUILD_TREE]
set -eu
tree=${1:-build/gcc}
bench="$tree/tests/vorpex_bench"
[ -x "$bench" ] || { echo "no $bench: build the tree first"; exit 1; }
corpus=${VORPEX_CORPUS:-../shared/corpus}
if [ -d "$corpus" ]; then
  files=$(ls "$corpus"/*.jpg "$corpus"/nonstandard/*.jpg)
  photos=$(ls "$corpus"/real_*.jpg 2>/dev/null || true)
else
  echo "shared corpus not found at $corpus: benchmarking tests/data only"
  files=$(ls tests/data/*.jpg)
  photos=""
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck disable=SC2086
in_process() {
  for mode in parse roundtrip libjpeg encode-coefficients compress \
      decode-coefficients decompress; do
    if [ -x /usr/bin/time ]; then
      /usr/bin/time -f '%M' -o "$tmp/rss" "$bench" "$mode" "$@"
      echo "  (peak RSS by time(1): $(($(cat "$tmp/rss") / 1024)) MB)"
    else
      "$bench" "$mode" "$@"
    fi
  done
}
if [ -n "$photos" ]; then
  echo "in-process, real photos:"
  # shellcheck disable=SC2086
  in_process $photos
  echo
fi
echo "in-process, all files:"
# shellcheck disable=SC2086
in_process $files
echo

program=$(ls "$tree"/vorpexconv* 2>/dev/null | head -n 1)
[ -n "$program" ] || { echo "no converter in $tree"; exit 1; }
python3 - "$program" "$tmp" "$photos" $files <<'PY'
import os, subprocess, sys, time
program, tmp, photos = sys.argv[1], sys.argv[2], sys.argv[3].split()
files = sys.argv[4:]

def run(command):
    """Best of 3 wall-clock seconds, exit status, peak RSS in KB."""
    best, peak, status = None, 0, 0
    for _ in range(3):
        t = time.perf_counter()
        p = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        d = time.perf_counter() - t
        best = d if best is None or d < best else best
        peak = max(peak, usage.ru_maxrss)
    return best, status, peak

containers = {}
for i, f in enumerate(files):
    out = os.path.join(tmp, "%d.vpx" % i)
    if subprocess.call([program, "e", f, out], stderr=subprocess.DEVNULL) == 0:
        containers[f] = out

def table(label, subset):
    if not subset:
        return
    jpeg_bytes = sum(os.path.getsize(f) for f in subset)
    vpx_bytes = sum(os.path.getsize(containers[f]) for f in subset if f in containers)
    ok_bytes = sum(os.path.getsize(f) for f in subset if f in containers)
    print("\n%s: %d files, %.2f MB of JPEG; %d converted, container/JPEG = %.4f"
          % (label, len(subset), jpeg_bytes / 1e6, len(containers.keys() & set(subset)),
             vpx_bytes / ok_bytes if ok_bytes else 0))
    rows = [("jpegtran -copy all", lambda f: ["jpegtran", "-copy", "all",
                                              "-outfile", os.devnull, f]),
            (os.path.basename(program) + " e", lambda f: [program, "e", f, os.devnull]),
            (os.path.basename(program) + " d",
             lambda f: [program, "d", containers[f], os.devnull])]
    base = None
    for name, command in rows:
        seconds, failed, peak = 0.0, 0, 0
        for f in subset:
            if name.endswith(" d") and f not in containers:
                continue
            s, status, rss = run(command(f))
            seconds += s
            failed += status != 0
            peak = max(peak, rss)
        speed = jpeg_bytes / seconds / 1e6
        base = base or speed
        print("  %-22s %8.1f MB/s  %5.2fx jpegtran  peak RSS %7.1f MB  %d failed"
              % (name, speed, speed / base, peak / 1024.0, failed))

table("real photos", photos)
table("whole corpus", files)
PY
