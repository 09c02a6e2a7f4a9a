#!/usr/bin/env bash
# Gaussian blur of a 1600 x 900 picture on the CPU: the library's FilterGraph (bench_filter under
# Wine) against OpenCV's GaussianBlur built natively from Debian's package (bench_opencv_blur) on one
# thread, in alternating rounds; prints each side's best round and the ratio, OpenCV on its own thread
# count for reference, and the library's Direct3D 11 blur (first round). Build the Windows programs
# first (scripts/build.sh).
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
native=$(bench_native)
rounds=$(bench_rounds)
ours="" peer="" many=""
for round in $(seq "$rounds"); do
  if [ "$round" = 1 ]; then
    out=$(bench_wine "$bench_build/bench/filter/bench_filter.exe")
    echo "$out" | grep -v '^library_ms'
  else
    out=$(bench_wine "$bench_build/bench/filter/bench_filter.exe" --cpu)
  fi
  ours=$(bench_best_min "$ours" "$(echo "$out" | awk '/^library_ms /{print $2}')")
  theirs=$("$native/bench_opencv_blur")
  [ "$round" = 1 ] && echo "$theirs" | awk '/^opencv [0-9]/{print "OpenCV " $2 " (Debian), GaussianBlur 29 x 29, sigma 4, edges repeated"}'
  peer=$(bench_best_min "$peer" "$(echo "$theirs" | awk '/^opencv_ms /{print $2}')")
  many=$(bench_best_min "$many" "$(echo "$theirs" | awk '/^opencv_threads /{print $3}')")
  threads=$(echo "$theirs" | awk '/^opencv_threads /{print $2}')
done
echo "best of $rounds alternating rounds: library $ours ms, OpenCV (1 thread) $peer ms; library / OpenCV (time) $(bench_ratio "$ours" "$peer")"
echo "OpenCV on its $threads threads: $many ms"
