#!/usr/bin/env bash
# Builds Tremor, the second (integer) Vorbis file reader, for MinGW from Debian's source package into
# a cache directory of its own keyed by this recipe's hash (the other dependencies' prefix, whose
# libogg it uses, is the first argument). Its names are libvorbis's: every symbol it defines is
# renamed with a qn_tremor_ prefix. Prints the prefix on the last line of standard output.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

DEPS=${1:?the dependencies prefix}
key=$(uq_hash_files "$UQ_ROOT/scripts/deps-tremor.sh" "$UQ_ROOT/scripts/tremor/CMakeLists.txt" "$UQ_ROOT/cmake/mingw-w64.cmake")
PREFIX="$UQ_CACHE/tremor-$key"
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

uq_say "building Tremor into $PREFIX (first run only)"
rm -rf "$PREFIX"; mkdir -p "$PREFIX"
WORK="$UQ_CACHE/src-tremor-$key"
rm -rf "$WORK"; mkdir -p "$WORK"
export CCACHE_DIR="$UQ_CACHE/ccache"
# Only the upstream tarball is used (Tremor needs none of the Debian patches, and the mirror may lack
# their tarball, which fails apt-get's fetch after the upstream one arrived).
(cd "$WORK" && apt-get source -q --download-only libvorbisidec/bookworm >"$UQ_CACHE/logs/fetch-libvorbisidec.log" 2>&1) || true
tarball=$(ls "$WORK"/libvorbisidec_*.orig.tar.* 2>/dev/null | head -n 1)
[ -n "$tarball" ] || uq_die "the libvorbisidec source package could not be fetched (see $UQ_CACHE/logs/fetch-libvorbisidec.log)"
tar -xf "$tarball" -C "$WORK"
src=$(find "$WORK" -mindepth 1 -maxdepth 1 -type d -name 'libvorbisidec-*' | head -n 1)
uq_quiet cmake-tremor cmake -S "$UQ_ROOT/scripts/tremor" -B "$WORK/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$UQ_ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DUQ_DEPS_PREFIX="$DEPS" -DUQ_SRC="$src"
uq_quiet build-tremor cmake --build "$WORK/build" -j "$UQ_JOBS" --target install
lib="$PREFIX/lib/libvorbisidec.a"
"$UQ_TRIPLE-nm" -g --defined-only "$lib" | awk 'NF == 3 { print $3 " qn_tremor_" $3 }' | sort -u > "$WORK/tremor.syms"
"$UQ_TRIPLE-objcopy" --redefine-syms="$WORK/tremor.syms" "$lib" "$PREFIX/lib/libqn_tremor.a"
rm -f "$lib"
rm -rf "$WORK"
touch "$PREFIX/.complete"
# Older recipes' builds go, but for the two newest others (other checkouts on this machine may use them).
ls -1dt "$UQ_CACHE"/tremor-* 2>/dev/null | { grep -v -x -F "$PREFIX" || true; } | tail -n +3 | xargs -r rm -rf
echo "$PREFIX"
