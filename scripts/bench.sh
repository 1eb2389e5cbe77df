#!/bin/sh
# Parse and parse + serialise (roundtrip) throughput and peak memory over the
# shared corpus, next to libjpeg-turbo reading the coefficients of the same
# bytes in-process and `jpegtran -copy all` on the same files, all in the same
# run. Usage:
#   scripts/bench.sh [BUILD_TREE]   (default build/gcc)
# vorpex_bench times each file in-process (best of 3); jpegtran is timed per
# run of the program (best of 3), so its figure includes process start-up.
set -eu
tree=${1:-build/gcc}
bench="$tree/tests/vorpex_bench"
[ -x "$bench" ] || { echo "no $bench: build the tree first"; exit 1; }
corpus=${VORPEX_CORPUS:-../shared/corpus}
if [ -d "$corpus" ]; then
  files=$(ls "$corpus"/*.jpg "$corpus"/nonstandard/*.jpg)
else
  echo "shared corpus not found at $corpus: benchmarking tests/data only"
  files=$(ls tests/data/*.jpg)
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# shellcheck disable=SC2086
for mode in parse roundtrip libjpeg; do
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$tmp/rss" "$bench" $mode $files
    echo "vorpex $mode: peak RSS (time) $(($(cat "$tmp/rss") / 1024)) MB"
  else
    "$bench" $mode $files
  fi
done

# Per process, both programs alike: jpegtran -copy all next to the converter
# (parse, then whatever the encoder does in this tree).
program=$(ls "$tree"/vorpexconv* 2>/dev/null | head -n 1)
python3 - "$program" $files <<'PY'
import os, resource, subprocess, sys, time
program = sys.argv[1]
files = sys.argv[2:]
total_bytes = sum(os.path.getsize(f) for f in files)

def measure(label, command):
    seconds = 0.0
    refused = 0
    peak = 0
    for f in files:
        best = None
        for _ in range(3):
            t = time.perf_counter()
            p = subprocess.Popen(command(f), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(p.pid, 0)
            d = time.perf_counter() - t
            best = d if best is None or d < best else best
            peak = max(peak, usage.ru_maxrss)
        if status != 0:
            refused += 1
        seconds += best
    print("%s: %d files, %.1f MB, %.3f s, %.1f MB/s, peak RSS %.1f MB, %d failed"
          % (label, len(files), total_bytes / 1e6, seconds,
             total_bytes / seconds / 1e6, peak / 1024.0, refused))

measure("jpegtran -copy all (per process)",
        lambda f: ["jpegtran", "-copy", "all", "-outfile", os.devnull, f])
if program:
    measure(os.path.basename(program) + " e (per process)",
            lambda f: [program, "e", f, os.devnull])
PY
