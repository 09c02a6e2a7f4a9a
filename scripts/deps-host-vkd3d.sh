#!/usr/bin/env bash
# Builds vkd3d-shader for the build machine itself (the shader packs' compiler, tools/shaderc, runs
# natively: under Wine its heap and file calls cost more than half of every pack's time) from the
# same wine 10.0 source package as the MinGW copy, into a cache directory of its own keyed by this
# recipe's hash (the MinGW copy's CMake project, given scripts/host-vkd3d: the few Windows types
# the sources name). Prints the prefix on the last line of standard output.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/vkd3d-source.sh"

key=$(uq_hash_files "$UQ_ROOT/scripts/deps-host-vkd3d.sh" "$UQ_ROOT/scripts/vkd3d-source.sh" \
  "$UQ_ROOT/scripts/deps/vkd3d/CMakeLists.txt" "$UQ_ROOT"/scripts/host-vkd3d/*)
PREFIX="$UQ_CACHE/host-vkd3d-$key"
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

uq_say "building the build machine's vkd3d-shader into $PREFIX (first run only)"
rm -rf "$PREFIX"; mkdir -p "$PREFIX"
WORK="$UQ_CACHE/src-host-vkd3d-$key"
rm -rf "$WORK"; mkdir -p "$WORK"
src=$(uq_vkd3d_source)
uq_quiet cmake-host-vkd3d cmake -S "$UQ_ROOT/scripts/deps/vkd3d" -B "$WORK/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DUQ_SRC="$src" \
  -DUQ_HOST_HEADERS="$UQ_ROOT/scripts/host-vkd3d"
uq_quiet build-host-vkd3d cmake --build "$WORK/build" -j "$UQ_JOBS" --target install
rm -rf "$WORK"
touch "$PREFIX/.complete"
# Older recipes' builds go, but for the two newest others (other checkouts on this machine may use them).
ls -1dt "$UQ_CACHE"/host-vkd3d-* 2>/dev/null | { grep -v -x -F "$PREFIX" || true; } | tail -n +3 | xargs -r rm -rf
echo "$PREFIX"
