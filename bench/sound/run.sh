#!/usr/bin/env bash
# Builds the sound decoder's benchmarks natively (host g++, -O2, the decoder's own portable sources)
# against libsndfile (WAV) and vorbisfile/opusfile called directly (Ogg Vorbis, Opus), and runs them on
# the same generated files. Installs the development packages when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for package in libsndfile1-dev libvorbis-dev libopusfile-dev; do
  if ! dpkg-query -W -f='${Status}' $package 2>/dev/null | grep -q 'install ok installed'; then
    [ "$(id -u)" = 0 ] || { echo "install $package first (needs root)" >&2; exit 1; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $package >/dev/null
  fi
done
out="${UQ_BUILD_DIR:-$root/build}/bench-native"
mkdir -p "$out"
main="$root/Source/Library/Main"
g++ -std=c++20 -O2 -Wall -Wextra -I "$main" -I "$root/bench/common" \
  "$root/bench/sound/bench_sound.cpp" "$root/bench/sound/NativeRuntime.cpp" \
  "$main"/QnSoundConvert.cpp "$main"/QnSoundConvertWav.cpp "$main"/QnUseCLibOgg.cpp \
  $(pkg-config --cflags --libs sndfile vorbisfile opusfile) -o "$out/bench_sound"
g++ -std=c++20 -O2 -Wall -Wextra -I "$main" -I "$root/bench/common" \
  "$root/bench/sound/bench_codec.cpp" "$root/bench/sound/NativeRuntime.cpp" \
  "$main"/QnSoundConvert.cpp "$main"/QnSoundConvertWav.cpp "$main"/QnUseCLibOgg.cpp \
  $(pkg-config --cflags --libs vorbisfile opusfile) -o "$out/bench_codec"
"$out/bench_sound" "$out/sound-files"
# Three minutes of a changing two-tone signal, encoded once and kept.
files="$out/sound-files"
if [ ! -f "$files/mono_48k.opus" ]; then
  sox -n -r 44100 -c 2 -b 16 "$files/src_stereo.wav" synth 180 sine 200-2000 sine 300-900 vol 0.5
  sox -n -r 22050 -c 1 -b 16 "$files/src_mono.wav" synth 180 sine 150-3000 vol 0.5
  oggenc -Q -q 4 -o "$files/stereo_44k.ogg" "$files/src_stereo.wav"
  oggenc -Q -q 4 -o "$files/mono_22k.ogg" "$files/src_mono.wav"
  opusenc --quiet --bitrate 128 "$files/src_stereo.wav" "$files/stereo_48k.opus"
  opusenc --quiet --bitrate 64 "$files/src_mono.wav" "$files/mono_48k.opus"
fi
"$out/bench_codec" "$files"
