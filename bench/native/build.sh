#!/usr/bin/env bash
# Builds the native benchmarks and peers (bench/native) into <build>/bench-native and prints that
# folder. The first call configures; later ones rebuild only what changed (through the shared compiler
# cache). Parallel callers take turns.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
out="${UQ_BUILD_DIR:-$UQ_ROOT/build}/bench-native"
mkdir -p "$out"
export CCACHE_DIR="$UQ_CACHE/ccache" CCACHE_BASEDIR="$UQ_ROOT" CCACHE_NOHASHDIR=1
(
  flock 9
  if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$UQ_ROOT/bench/native" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
      -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >"$out/configure.log" 2>&1 ||
      { tail -n 30 "$out/configure.log" >&2; uq_die "the native benchmarks did not configure"; }
  fi
  cmake --build "$out" -j "$UQ_JOBS" >"$out/build.log" 2>&1 ||
    { grep -E 'error|Error|FAILED' "$out/build.log" | head -n 30 >&2; uq_die "the native benchmarks did not build"; }
) 9>"$out.lock"
echo "$out"
