#!/usr/bin/env bash
# Builds the software renderer's benchmark natively (host g++, -O2, the renderer's own sources) against
# pixman and SDL2 and runs it. Installs the two peers' development packages when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
missing=()
for p in libpixman-1-dev libsdl2-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "install ${missing[*]} first (needs root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null
fi
out="${UQ_BUILD_DIR:-$root/build}/bench-native"
mkdir -p "$out"
main="$root/Source/Library/Main"
g++ -std=c++20 -O2 -Wall -Wextra -I "$main" -I "$root/bench/common" \
  "$root/bench/softrender/bench_softrender.cpp" "$root/bench/softrender/NativeRuntime.cpp" \
  "$main"/QnBaseImage.cpp "$main"/QnBaseImageConvert.cpp "$main"/QnColorCode.cpp "$main"/QnMemImg*.cpp \
  $(pkg-config --cflags --libs pixman-1 sdl2) -o "$out/bench_softrender"
"$out/bench_softrender"
