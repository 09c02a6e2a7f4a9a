#!/usr/bin/env bash
# Makes a 1280x720 Theora movie with ffmpeg, then times the library's decoder (bench_movie under Wine)
# and ffmpeg decoding the same file to BGRA on one thread, and prints both rates and their ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${UQ_BUILD_DIR:-$root/build}"
out="$build/bench-movie"
mkdir -p "$out"
movie="$out/720p.ogv"
frames=150
[ -f "$movie" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -frames:v $frames -pix_fmt yuv420p -c:v libtheora -q:v 7 -g 30 "$movie"
# ffmpeg: the best of three runs, decoding and converting every frame, writing nothing.
best=""
for _ in 1 2 3; do
  start=$(date +%s.%N)
  ffmpeg -hide_banner -loglevel error -threads 1 -i "$movie" -f rawvideo -pix_fmt bgra -y /dev/null
  t=$(echo "$(date +%s.%N) - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
peer=$(echo "$frames / $best" | bc -l)
line=$("$root/scripts/wine-run.sh" "$build/bench/movie/bench_movie.exe" "Z:${movie//\//\\}" | tr -d '\r' | grep '^library')
echo "$line"
printf 'ffmpeg (1 thread, to BGRA): %.1f frames/s\n' "$peer"
lib=$(echo "$line" | sed -E 's/.* ([0-9.]+) frames\/s/\1/')
printf 'library / ffmpeg: %.2f\n' "$(echo "$lib / $peer" | bc -l)"
