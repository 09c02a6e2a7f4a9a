#!/usr/bin/env bash
# Configures and builds everything into build/ (after scripts/setup.sh). Extra arguments go to the build.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
UQ_DEPS_PREFIX=${UQ_DEPS_PREFIX:-$("$UQ_ROOT/scripts/deps.sh" | tail -n 1)}
UQ_TREMOR_PREFIX=${UQ_TREMOR_PREFIX:-$("$UQ_ROOT/scripts/deps-tremor.sh" "$UQ_DEPS_PREFIX" | tail -n 1)}
UQ_HOST_VKD3D_PREFIX=${UQ_HOST_VKD3D_PREFIX:-$("$UQ_ROOT/scripts/deps-host-vkd3d.sh" | tail -n 1)}
# Paths below the checkout's root enter the compiler cache's keys relatively, so another clone or
# worktree of the tree (CI's fresh clone among them) reuses the objects already built; the build
# folder's own path is left out of the keys too (it only names the debug information's folder).
# Precompiled headers: the cache must not insist on include files older than the compile (a header is
# precompiled just before its users) and cannot see the macros or times read through one.
export UQ_DEPS_PREFIX UQ_TREMOR_PREFIX UQ_HOST_VKD3D_PREFIX CCACHE_DIR="$UQ_CACHE/ccache" CCACHE_BASEDIR="$UQ_ROOT" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A compile the cache misses is keyed by the compiler's own list of the files it read (its -MD output)
# rather than by a second, preprocessing-only run: most objects read <windows.h> and the Direct3D
# headers through a precompiled header, which that run reads as text, and in a fresh clone (every
# compile a miss) it made the compiles half as long again. A precompiled header is hashed whole either
# way.
export CCACHE_DEPEND=1
build="${UQ_BUILD_DIR:-$UQ_ROOT/build}"
if [ ! -f "$build/build.ninja" ] || ! grep -q "UQ_DEPS_PREFIX:PATH=$UQ_DEPS_PREFIX\$" "$build/CMakeCache.txt" 2>/dev/null ||
   ! grep -q "UQ_TREMOR_PREFIX:PATH=$UQ_TREMOR_PREFIX\$" "$build/CMakeCache.txt" 2>/dev/null ||
   ! grep -q "UQ_HOST_VKD3D_PREFIX:PATH=$UQ_HOST_VKD3D_PREFIX\$" "$build/CMakeCache.txt" 2>/dev/null; then
  uq_quiet configure cmake -S "$UQ_ROOT" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$UQ_ROOT/cmake/mingw-w64.cmake" -DUQ_DEPS_PREFIX="$UQ_DEPS_PREFIX" -DUQ_TREMOR_PREFIX="$UQ_TREMOR_PREFIX" -DUQ_HOST_VKD3D_PREFIX="$UQ_HOST_VKD3D_PREFIX" \
    -DUQ_CACHE="$UQ_CACHE" -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
uq_say "building"
if ! cmake --build "$build" -j "$UQ_JOBS" "$@" >"$build/build.log" 2>&1; then
  grep -E 'error|Error|FAILED' "$build/build.log" | head -n 40 >&2
  uq_die "build failed; the whole output is in $build/build.log"
fi
grep -E 'warning:' "$build/build.log" | sort -u | head -n 20 || true
