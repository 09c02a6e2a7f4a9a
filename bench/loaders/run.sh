#!/usr/bin/env bash
# The model importers (bench_loaders under Wine, which writes the files) against assimp built natively
# from Debian's package (bench_assimp) importing the same PMX and .x files, in alternating rounds;
# prints each side's best round and the ratios. Build the Windows programs first (scripts/build.sh).
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
native=$(bench_native)
out="$bench_build/bench-native/loaders"
mkdir -p "$out"
ours_once() { bench_wine "$bench_build/bench/loaders/bench_loaders.exe" "$(winepath -w "$out" 2>/dev/null || echo "$out")"; }
ours=$(ours_once)
echo "$ours" | grep -v '^RESULT'
rounds=$(bench_rounds)
pmx_ours="" x_ours="" pmx_peer="" x_peer=""
for round in $(seq "$rounds"); do
  [ "$round" = 1 ] || ours=$(ours_once)
  pmx_ours=$(bench_best_min "$pmx_ours" "$(echo "$ours" | sed -n 's/.*pmx_ms=\([0-9.]*\).*/\1/p')")
  x_ours=$(bench_best_min "$x_ours" "$(echo "$ours" | sed -n 's/.* x_ms=\([0-9.]*\).*/\1/p')")
  peer=$("$native/bench_assimp" "$out/big.pmx" "$out/big.x" 2>&1 | head -c 2000)
  pmx_peer=$(bench_best_min "$pmx_peer" "$(echo "$peer" | awk 'NR==1{print $2}')")
  x_peer=$(bench_best_min "$x_peer" "$(echo "$peer" | awk 'NR==2{print $2}')")
done
echo "$peer" | awk '{printf "assimp %s: %u vertices\n", $1, $3}'
echo "best of $rounds alternating rounds: PMX library $pmx_ours ms, assimp $pmx_peer ms; .x library $x_ours ms, assimp $x_peer ms"
echo "PMX: library / assimp (time) = $(bench_ratio "$pmx_ours" "$pmx_peer"), speed = $(bench_ratio "$pmx_peer" "$pmx_ours") of assimp"
echo ".x: library / assimp (time) = $(bench_ratio "$x_ours" "$x_peer"), speed = $(bench_ratio "$x_peer" "$x_ours") of assimp"
