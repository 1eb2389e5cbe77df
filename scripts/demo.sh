#!/bin/sh
# One conversion there and back, telling what happened.
set -eu
program=$1
input=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "Converting $input ($(wc -c < "$input") bytes) to vorpex and back with $program"
echo "== $program e $input demo.vpx"
"$program" e "$input" "$out/demo.vpx"
echo "== $program d demo.vpx back.jpg"
"$program" d "$out/demo.vpx" "$out/back.jpg"
jpeg_size=$(wc -c < "$input")
vpx_size=$(wc -c < "$out/demo.vpx")
echo "JPEG: $jpeg_size bytes, vorpex: $vpx_size bytes," \
  "saving $(( (jpeg_size - vpx_size) * 100 / jpeg_size ))%"
if cmp -s "$input" "$out/back.jpg"; then
  echo "restored file is identical to the original"
else
  echo "RESTORED FILE DIFFERS from the original"
  exit 1
fi
