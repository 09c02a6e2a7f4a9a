#!/usr/bin/env bash
# Path queries per second: the game's navigation mesh (the Windows build under Wine) against Recast
# and Detour built natively on the same polygon soup, then the ratio. Installs Debian's librecast-dev
# when it is missing. Build the Windows programs first (scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${UQ_BUILD_DIR:-$root/build}"
if ! dpkg-query -W -f='${Status}' librecast-dev 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || { echo "install librecast-dev first (needs root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q librecast-dev >/dev/null
fi
out="$build/bench-native"
mkdir -p "$out"
g++ -std=c++20 -O2 -Wall -Wextra -I "$root/bench/common" -I "$root/bench/ai" "$root/bench/ai/bench_detour_native.cpp" \
  -lDetour -lRecast -o "$out/bench_detour"
ours=$("$root/scripts/wine-run.sh" "$build/bench/ai/bench_navmesh.exe")
peer=$("$out/bench_detour")
echo "$ours"
echo "$peer"
a=$(echo "$ours" | awk '/^ours /{print $2}')
b=$(echo "$peer" | awk '/^detour /{print $2}')
awk -v a="$a" -v b="$b" 'BEGIN { printf "ratio (ours / detour) %.3f\n", a / b }'
