#!/bin/sh
# The two builds must behave the same on every test input: same exit
# status, same messages, byte-identical output, in both directions.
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
for f in $files; do
  for mode in e d; do
    in=$f
    [ "$mode" = d ] && in="$tmp/a.vpx"
    [ "$mode" = d ] && [ ! -s "$in" ] && continue
    sa=0; "$a" "$mode" "$in" "$tmp/a.$mode" 2>"$tmp/a.err" || sa=$?
    sb=0; "$b" "$mode" "$in" "$tmp/b.$mode" 2>"$tmp/b.err" || sb=$?
    if [ "$sa" != "$sb" ] || ! cmp -s "$tmp/a.$mode" "$tmp/b.$mode" ||
       ! cmp -s "$tmp/a.err" "$tmp/b.err"; then
      echo "DIFFERENT ($mode): $f (status $sa / $sb)"
      failed=$((failed + 1))
    fi
    [ "$mode" = e ] && cp "$tmp/a.e" "$tmp/a.vpx" 2>/dev/null || true
    checked=$((checked + 1))
  done
  rm -f "$tmp/a.vpx"
done
echo "cross-check: $checked conversions compared, $failed different"
[ "$failed" -eq 0 ]
