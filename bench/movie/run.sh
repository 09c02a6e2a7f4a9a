#!/usr/bin/env bash
# Theora frames of a 1280 x 720 movie (made with ffmpeg, kept) decoded and converted per second: the
# library's decoder (bench_movie under Wine: its decoding thread and the frames' conversion to XRGB)
# against ffmpeg decoding the same file to BGRA on one and on two threads, timed by ffmpeg's own
# clock (-benchmark's rtime: the decoding, conversion and writing, without the process's start and
# the file's opening), in alternating rounds; prints each side's best round and the ratios.
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
out="$bench_build/bench-movie"
mkdir -p "$out"
frames=150
bench_smoke && frames=10
movie="$out/720p-$frames.ogv"
[ -f "$movie" ] || ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -frames:v $frames -pix_fmt yuv420p -c:v libtheora -q:v 7 -g 30 "$movie"
# Frames per second of one ffmpeg run on $1 threads, from its benchmark line.
ffmpeg_rate() {
  ffmpeg -hide_banner -nostats -loglevel info -benchmark -threads "$1" -i "$movie" -filter_threads "$1" \
    -f rawvideo -pix_fmt bgra -y /dev/null 2>&1 |
    sed -n 's/^bench: utime=.* rtime=\([0-9.]*\)s$/\1/p' | awk -v f=$frames '{ printf "%.1f", f / $1 }'
}
rounds=$(bench_rounds)
ours="" one="" two=""
for round in $(seq "$rounds"); do
  line=$(bench_wine "$bench_build/bench/movie/bench_movie.exe" "Z:${movie//\//\\}" | grep '^library')
  ours=$(bench_best_max "$ours" "$(echo "$line" | sed -E 's/.* ([0-9.]+) frames\/s/\1/')")
  one=$(bench_best_max "$one" "$(ffmpeg_rate 1)")
  two=$(bench_best_max "$two" "$(ffmpeg_rate 2)")
done
echo "$line" | sed -E 's/, [0-9.]+ frames\/s$//'
echo "best of $rounds alternating rounds:"
echo "  library (its decoding thread, XRGB): $ours frames/s"
echo "  ffmpeg -benchmark, 1 thread (BGRA):  $one frames/s  library / ffmpeg $(bench_ratio "$ours" "$one")"
echo "  ffmpeg -benchmark, 2 threads (BGRA): $two frames/s  library / ffmpeg $(bench_ratio "$ours" "$two")"
