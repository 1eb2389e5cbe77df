#!/bin/sh
# Installs what building and testing need on Debian 12; only what is
# missing, so a ready machine goes straight through.
set -eu
packages="cmake make g++ clang libclang-rt-14-dev pkg-config libbrotli-dev
  libgtest-dev libjpeg62-turbo-dev libjpeg-turbo-progs python3"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq $missing
