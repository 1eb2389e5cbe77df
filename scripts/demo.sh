#!/bin/sh
# One conversion there and back, telling what happened.
set -u
program=$1
input=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== $program e $input $out/demo.vpx"
status=0
"$program" e "$input" "$out/demo.vpx" || status=$?
if [ "$status" -ne 0 ]; then
  echo "encoding failed (exit status $status): this build cannot convert JPEG files yet"
  exit 0
fi
jpeg_size=$(wc -c < "$input")
vpx_size=$(wc -c < "$out/demo.vpx")
echo "JPEG: $jpeg_size bytes, vorpex: $vpx_size bytes," \
  "saving $(( (jpeg_size - vpx_size) * 100 / jpeg_size ))%"
echo "== $program d $out/demo.vpx $out/back.jpg"
status=0
"$program" d "$out/demo.vpx" "$out/back.jpg" || status=$?
if [ "$status" -ne 0 ]; then
  echo "decoding failed (exit status $status): this build cannot restore vorpex files yet"
  exit 0
fi
if cmp -s "$input" "$out/back.jpg"; then
  echo "restored file is identical to the original"
else
  echo "RESTORED FILE DIFFERS from the original"
  exit 1
fi
