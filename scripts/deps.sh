#!/usr/bin/env bash
# Builds the third-party libraries for MinGW-w64 from Debian's source packages into a cache
# directory keyed by this recipe's hash, so an unchanged recipe builds nothing.
# Prints the prefix on the last line of standard output.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/vkd3d-source.sh"

key=$(uq_hash_files "$UQ_ROOT/scripts/deps.sh" "$UQ_ROOT/scripts/vkd3d-source.sh" "$UQ_ROOT/cmake/mingw-w64.cmake" "$UQ_ROOT"/scripts/deps/*/CMakeLists.txt)
PREFIX="$UQ_CACHE/deps-$key"
if [ -f "$PREFIX/.complete" ]; then echo "$PREFIX"; exit 0; fi

uq_say "building dependencies into $PREFIX (first run only)"
rm -rf "$PREFIX"
mkdir -p "$PREFIX"/{include,lib,bin}
WORK="$UQ_CACHE/src-$key"
rm -rf "$WORK"; mkdir -p "$WORK"
TOOLCHAIN="$UQ_ROOT/cmake/mingw-w64.cmake"
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export PKG_CONFIG_PATH=
CCACHE_DIR="$UQ_CACHE/ccache"; export CCACHE_DIR

# apt-get source NAME/SUITE into $WORK/NAME; echoes the unpacked directory.
fetch() {
  local pkg=$1 suite=${2:-bookworm} dir="$WORK/$1"
  mkdir -p "$dir"
  (cd "$dir" && uq_quiet "fetch-$pkg" apt-get source -q "$pkg/$suite")
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

cmake_dep() {
  local name=$1 src=$2; shift 2
  uq_quiet "cmake-$name" cmake -S "$src" -B "$WORK/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX" -DUQ_DEPS_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@"
  uq_quiet "build-$name" cmake --build "$WORK/build-$name" -j "$UQ_JOBS" --target install
}

autotools_dep() {
  local name=$1 src=$2; shift 2
  (cd "$src" && uq_quiet "configure-$name" ./configure --host="$UQ_TRIPLE" --prefix="$PREFIX" \
     --disable-shared --enable-static "$@" \
     CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib")
}

# One function per dependency; each may run in the background beside the others it doesn't need.
dep_libogg()   { cmake_dep libogg "$(fetch libogg)" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF; }
dep_libvorbis(){ cmake_dep libvorbis "$(fetch libvorbis)" -DBUILD_TESTING=OFF; }
dep_libpng()   { cmake_dep libpng "$(fetch libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_ROOT=/usr/$UQ_TRIPLE; }
dep_libjpeg()  { cmake_dep libjpeg "$(fetch libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DWITH_JPEG8=OFF; }
dep_tiff()     {
  cmake_dep tiff "$(fetch tiff)" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
    -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF \
    -Dpixarlog=ON -Dcxx=OFF -DZLIB_ROOT=/usr/$UQ_TRIPLE
}
# libopus's "hardening" (on by default) and assertions end the process (stderr and abort) when an
# internal check fails: a game must not end on a damaged file, whose damage the library's own reader
# and opusfile's packet checks refuse before the decoder sees it. The built library must reach no
# abort at all.
dep_opus() {
  local src; src=$(fetch opus)
  autotools_dep opus "$src" --disable-doc --disable-extra-programs --disable-hardening --disable-assertions \
    --cache-file="$WORK/opus-config.cache"
  (cd "$src" && uq_quiet make-opus make -j "$UQ_JOBS" install)
  if "$UQ_TRIPLE-nm" "$PREFIX/lib/libopus.a" | grep -E -q ' (U|T) (abort|celt_fatal)$'; then
    uq_die "libopus was built with a path to abort (celt_fatal)"
  fi
}
# opusfile's configure starts from a copy of opus' results (same compiler and flags, run just before):
# about a third of its checks' time, with the same config.h, Makefiles and libtool.
dep_opusfile() {
  local src; src=$(fetch opusfile)
  cp "$WORK/opus-config.cache" "$src/config.cache"
  autotools_dep opusfile "$src" --disable-http --disable-doc --disable-examples --cache-file=config.cache
  (cd "$src" && uq_quiet make-opusfile make -j "$UQ_JOBS" install)
}
dep_libtheora() {
  local src; src=$(fetch libtheora)
  autotools_dep libtheora "$src" --disable-examples --disable-encode --disable-oggtest \
    --disable-vorbistest --disable-sdltest --disable-spec --with-ogg="$PREFIX"
  (cd "$src" && uq_quiet make-libtheora make -j "$UQ_JOBS" -C lib install && \
     uq_quiet make-libtheora-inc make -C include install)
}
# Small CMake projects of our own over sources that lack a cross-capable build.
dep_bullet()   { local s; s=$(fetch bullet); cmake_dep bullet "$UQ_ROOT/scripts/deps/bullet" -DUQ_SRC="$s"; }
dep_imgui()    { local s; s=$(fetch imgui); cmake_dep imgui "$UQ_ROOT/scripts/deps/imgui" -DUQ_SRC="$s"; }
dep_gtest()    { cmake_dep googletest "$(fetch googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF; }
dep_stb() {
  local s; s=$(fetch libstb)
  mkdir -p "$PREFIX/include/stb"; cp "$s"/stb_*.h "$PREFIX/include/stb/"
}
# The HLSL compiler library: vkd3d-shader as bundled with wine 10.0 (trixie), built for MinGW.
dep_vkd3d() {
  local s
  s=$(uq_vkd3d_source)
  cmake_dep vkd3d "$UQ_ROOT/scripts/deps/vkd3d" -DUQ_SRC="$s"
}

waitall() { local p rc=0; for p in "$@"; do wait "$p" || rc=1; done; [ $rc = 0 ] || uq_die "a dependency failed to build"; }
# Each dependency's own time goes to the log of the run.
timed() { local start=$SECONDS; "$@"; uq_say "$1 built in $((SECONDS - start)) s"; }

# All side by side, each after the ones it builds on (tiff reads JPEG, opusfile wraps opus, and the
# Ogg codecs use libogg); the downloads of some overlap the others' compiles.
start=$SECONDS
timed dep_libogg
timed dep_libpng & p1=$!
{ timed dep_libjpeg && timed dep_tiff; } & p2=$!
timed dep_vkd3d & p3=$!
timed dep_libvorbis & p4=$!
{ timed dep_opus && timed dep_opusfile; } & p5=$!
timed dep_libtheora & p6=$!
timed dep_stb & p7=$!
timed dep_bullet & p8=$!
timed dep_imgui & p9=$!
timed dep_gtest & p10=$!
waitall $p1 $p2 $p3 $p4 $p5 $p6 $p7 $p8 $p9 $p10
uq_say "dependencies built in $((SECONDS - start)) s"

rm -rf "$WORK"
touch "$PREFIX/.complete"
# Older recipes' prefixes go, but for the two newest others: other checkouts on this machine may still
# build against them, and would otherwise build theirs again (and remove this one).
ls -1dt "$UQ_CACHE"/deps-* 2>/dev/null | { grep -v -x -F "$PREFIX" || true; } | tail -n +3 | xargs -r rm -rf
echo "$PREFIX"
