#!/usr/bin/env bash
# The sound decoders' benchmarks, built natively from the decoder's portable sources against
# libsndfile (WAV) and vorbisfile/opusfile called directly (Ogg Vorbis, Opus) (bench/native), run on
# the same generated files: three minutes each (ten seconds in a smoke run, in a folder of their own),
# made once and kept.
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
native=$(bench_native)
files="$bench_build/bench-native/sound-files"
seconds=180
if bench_smoke; then files="$files-smoke" seconds=10; fi
mkdir -p "$files"
"$native/bench_sound" "$files"
# A changing two-tone signal.
if [ ! -f "$files/mono_48k.opus" ]; then
  sox -n -r 44100 -c 2 -b 16 "$files/src_stereo.wav" synth $seconds sine 200-2000 sine 300-900 vol 0.5
  sox -n -r 22050 -c 1 -b 16 "$files/src_mono.wav" synth $seconds sine 150-3000 vol 0.5
  oggenc -Q -q 4 -o "$files/stereo_44k.ogg" "$files/src_stereo.wav"
  oggenc -Q -q 4 -o "$files/mono_22k.ogg" "$files/src_mono.wav"
  opusenc --quiet --bitrate 128 "$files/src_stereo.wav" "$files/stereo_48k.opus"
  opusenc --quiet --bitrate 64 "$files/src_mono.wav" "$files/mono_48k.opus"
fi
"$native/bench_codec" "$files"
