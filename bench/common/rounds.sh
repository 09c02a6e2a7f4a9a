# The shell side of the benchmarks' harness, for benchmarks whose library side and peer are two
# programs (a Windows program under Wine, a native peer, or ffmpeg): the rounds to make (one in a
# smoke run, UQ_BENCH_SMOKE=1, else UQ_BENCH_ROUNDS, 5 by default), each side's best figure kept
# across alternating rounds, and the native programs' build. Source, don't run.
# shellcheck shell=bash

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_build="${UQ_BUILD_DIR:-$bench_root/build}"

bench_smoke() { [ -n "${UQ_BENCH_SMOKE:-}" ] && [ "${UQ_BENCH_SMOKE}" != 0 ]; }

bench_rounds() {
  if bench_smoke; then echo 1; else echo "${UQ_BENCH_ROUNDS:-5}"; fi
}

# bench_best_max BEST FIGURE / bench_best_min BEST FIGURE: the better of a kept best (empty at
# first) and a round's figure.
bench_best_max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
bench_best_min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# bench_ratio A B: A / B to two places (0 when B is 0).
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b + 0 != 0) ? a / b : 0 }'; }

# The native benchmarks' folder, built or brought up to date (bench/native/build.sh).
bench_native() { "$bench_root/bench/native/build.sh"; }

# Runs a Windows benchmark under Wine; its output without carriage returns.
bench_wine() { "$bench_root/scripts/wine-run.sh" "$@" | tr -d '\r'; }
