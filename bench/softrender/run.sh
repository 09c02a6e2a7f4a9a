#!/usr/bin/env bash
# The software renderer's benchmark, built natively from the renderer's own sources against pixman and
# SDL2 (bench/native), run.
set -euo pipefail
. "$(dirname "$0")/../common/rounds.sh"
native=$(bench_native)
"$native/bench_softrender"
