#!/usr/bin/env bash
# Builds vkd3d-shader for the build machine itself (the shader packs' compiler, tools/shaderc, runs
# natively: under Wine its heap and file calls cost more than half of every pack's time) from the
# same wine 10.0 source package as the MinGW copy, into a cache directory of its own keyed by this
# recipe's hash (scripts/host-vkd3d holds its CMake project and the few Windows types the sources
# name). Prints the prefix on the last line of standard output.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

key=$(uq_hash_files "$UQ_ROOT/scripts/deps-host-vkd3d.sh" "$UQ_ROOT"/scripts/host-vkd3d/*)
PREFIX="$UQ_CACHE/host-vkd3d-$key"
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

uq_say "building the build machine's vkd3d-shader into $PREFIX (first run only)"
rm -rf "$PREFIX"; mkdir -p "$PREFIX"
WORK="$UQ_CACHE/src-host-vkd3d-$key"
rm -rf "$WORK"; mkdir -p "$WORK"
(cd "$WORK" && apt-get source -q --download-only wine/trixie >"$UQ_CACHE/logs/fetch-host-wine.log" 2>&1) ||
  uq_die "the wine 10.0 source package (trixie) is needed for the shader compiler (see $UQ_CACHE/logs/fetch-host-wine.log)"
tarball=$(ls "$WORK"/wine_10.0*.orig.tar.xz 2>/dev/null | head -n 1)
[ -n "$tarball" ] || uq_die "wine 10.0 source tarball not found; the shader compiler cannot be built"
tar -xJf "$tarball" -C "$WORK" --wildcards '*/libs/vkd3d/*' '*/include/wine/list.h' '*/include/wine/rbtree.h'
src=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'wine-*' | head -n 1)
grep -q 'vkd3d 1.14' "$src/libs/vkd3d/config.h" || uq_die "expected vkd3d 1.14 in the wine source package"
uq_quiet cmake-host-vkd3d cmake -S "$UQ_ROOT/scripts/host-vkd3d" -B "$WORK/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DUQ_SRC="$src"
uq_quiet build-host-vkd3d cmake --build "$WORK/build" -j "$UQ_JOBS" --target install
rm -rf "$WORK"
touch "$PREFIX/.complete"
# Older recipes' builds go, but for the two newest others (other checkouts on this machine may use them).
ls -1dt "$UQ_CACHE"/host-vkd3d-* 2>/dev/null | { grep -v -x -F "$PREFIX" || true; } | tail -n +3 | xargs -r rm -rf
echo "$PREFIX"
