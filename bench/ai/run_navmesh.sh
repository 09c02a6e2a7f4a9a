#!/usr/bin/env bash
# Path queries per second: the game's navigation mesh (bench_navmesh under Wine) against Recast and
# Detour built natively on the same polygon soup (bench_detour), in alternating rounds (one run of each
# program a round), then the best round of each and their ratio. Build the Windows programs first
# (scripts/build.sh).
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
native=$(bench_native)
rounds=$(bench_rounds)
"$native/bench_detour" --recast | grep "Recast's own mesh"
best_ours=""
best_peer=""
for round in $(seq "$rounds"); do
  ours=$(bench_wine "$bench_build/bench/ai/bench_navmesh.exe")
  peer=$("$native/bench_detour")
  [ "$round" = 1 ] && echo "$ours" | grep -v '^ours ' && echo "$peer" | grep -v '^detour '
  a=$(echo "$ours" | awk '/^ours /{print $2}')
  b=$(echo "$peer" | awk '/^detour /{print $2}')
  echo "round $round: ours $a, detour $b queries/s"
  best_ours=$(bench_best_max "$best_ours" "$a")
  best_peer=$(bench_best_max "$best_peer" "$b")
done
echo "ours $best_ours queries/s (best of $rounds rounds)"
echo "detour $best_peer queries/s (best of $rounds rounds)"
echo "ratio (ours / detour) $(bench_ratio "$best_ours" "$best_peer")"
