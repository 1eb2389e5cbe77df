#!/bin/sh
# The two builds must behave the same on every test input: same exit
# status, same messages, byte-identical containers; each container must
# also come back to the original JPEG file through either program.
set -eu
a=$1
b=$2
corpus=${VORPEX_CORPUS:-../shared/corpus}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=$(ls tests/data/*.jpg tests/data/nonstandard/*.jpg)
if [ -d "$corpus" ]; then
  files="$files $(ls "$corpus"/*.jpg "$corpus"/nonstandard/*.jpg "$corpus"/invalid/* 2>/dev/null)"
else
  echo "shared corpus not found at $corpus: checking the fixtures only"
fi
checked=0
failed=0
fail() {
  echo "$1: $f"
  failed=$((failed + 1))
}
for f in $files; do
  rm -f "$tmp"/*
  sa=0; "$a" e "$f" "$tmp/a.vpx" 2>"$tmp/a.err" || sa=$?
  sb=0; "$b" e "$f" "$tmp/b.vpx" 2>"$tmp/b.err" || sb=$?
  checked=$((checked + 1))
  if [ "$sa" != "$sb" ] || ! cmp -s "$tmp/a.err" "$tmp/b.err"; then
    fail "DIFFERENT status or messages (e: $sa / $sb)"
    continue
  fi
  [ "$sa" -eq 0 ] || continue
  if ! cmp -s "$tmp/a.vpx" "$tmp/b.vpx"; then
    fail "DIFFERENT containers"
    continue
  fi
  for p in "$a" "$b"; do
    s=0; "$p" d "$tmp/a.vpx" "$tmp/back.jpg" 2>"$tmp/d.err" || s=$?
    checked=$((checked + 1))
    if [ "$s" -ne 0 ] || ! cmp -s "$f" "$tmp/back.jpg"; then
      fail "NOT RESTORED by $(basename "$p") (status $s)"
    fi
  done
done
echo "cross-check: $checked conversions compared, $failed different"
[ "$failed" -eq 0 ]
