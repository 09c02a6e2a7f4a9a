#!/usr/bin/env bash
# Path queries per second: the game's navigation mesh (the Windows build under Wine) against Recast
# and Detour built natively on the same polygon soup, in alternating rounds (one run of each program a
# round, UQ_NAV_ROUNDS of them, 5 by default), then the best round of each and their ratio. Installs
# Debian's librecast-dev when it is missing. Build the Windows programs first (scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${UQ_BUILD_DIR:-$root/build}"
rounds="${UQ_NAV_ROUNDS:-5}"
if ! dpkg-query -W -f='${Status}' librecast-dev 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || { echo "install librecast-dev first (needs root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q librecast-dev >/dev/null
fi
out="$build/bench-native"
mkdir -p "$out"
g++ -std=c++20 -O2 -Wall -Wextra -I "$root/bench/common" -I "$root/bench/ai" "$root/bench/ai/bench_detour_native.cpp" \
  -lDetour -lRecast -o "$out/bench_detour"
"$out/bench_detour" --recast | grep "Recast's own mesh"
best_ours=0
best_peer=0
for round in $(seq "$rounds"); do
  ours=$("$root/scripts/wine-run.sh" "$build/bench/ai/bench_navmesh.exe" | tr -d '\r')
  peer=$("$out/bench_detour")
  [ "$round" = 1 ] && echo "$ours" | grep -v '^ours ' && echo "$peer" | grep -v '^detour '
  a=$(echo "$ours" | awk '/^ours /{print $2}')
  b=$(echo "$peer" | awk '/^detour /{print $2}')
  echo "round $round: ours $a, detour $b queries/s"
  best_ours=$(awk -v x="$a" -v y="$best_ours" 'BEGIN { print (x > y ? x : y) }')
  best_peer=$(awk -v x="$b" -v y="$best_peer" 'BEGIN { print (x > y ? x : y) }')
done
echo "ours $best_ours queries/s (best of $rounds rounds)"
echo "detour $best_peer queries/s (best of $rounds rounds)"
awk -v a="$best_ours" -v b="$best_peer" 'BEGIN { printf "ratio (ours / detour) %.3f\n", a / b }'
