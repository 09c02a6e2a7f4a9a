#!/usr/bin/env bash
# Builds the sound decoder's benchmark natively (host g++, -O2, the decoder's own portable sources)
# against libsndfile and runs it on the same generated WAV files. Installs libsndfile's development
# package when it is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! dpkg-query -W -f='${Status}' libsndfile1-dev 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || { echo "install libsndfile1-dev first (needs root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q libsndfile1-dev >/dev/null
fi
out="${UQ_BUILD_DIR:-$root/build}/bench-native"
mkdir -p "$out"
main="$root/Source/Library/Main"
g++ -std=c++20 -O2 -Wall -Wextra -I "$main" -I "$root/bench/common" \
  "$root/bench/sound/bench_sound.cpp" "$root/bench/sound/NativeRuntime.cpp" \
  "$main"/QnSoundConvert.cpp "$main"/QnSoundConvertWav.cpp \
  $(pkg-config --cflags --libs sndfile) -o "$out/bench_sound"
"$out/bench_sound" "$out/sound-files"
