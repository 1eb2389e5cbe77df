#!/bin/sh
# Runs every fuzz target of the sanitizer tree for a bounded time, seeded
# from the fixtures and the target's committed inputs. A crash leaves its
# input in build/fuzz-crashes/ and fails the run.
set -eu
tree=$1
seconds=$2
found=0
failed=0
mkdir -p build/fuzz-crashes
for fuzzer in "$tree"/tests/*_fuzzer; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  work="build/fuzz-work/$name"
  mkdir -p "$work"
  seeds="tests/fuzz/$name"
  [ -d "$seeds" ] || seeds=""
  echo "== fuzzing $name for ${seconds}s"
  status=0
  "$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build/fuzz-crashes/$name-" -print_final_stats=1 \
    "$work" $seeds tests/data > "build/fuzz-work/$name.log" 2>&1 || status=$?
  tail -n 15 "build/fuzz-work/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "$name FAILED (status $status); inputs in build/fuzz-crashes/"
    failed=1
  fi
done
[ "$found" -eq 1 ] || echo "no fuzz targets built"
[ "$failed" -eq 0 ]
