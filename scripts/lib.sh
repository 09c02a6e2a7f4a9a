# Shared shell helpers for the set-up, build and test scripts. Source, don't run.
# shellcheck shell=bash

UQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
UQ_CACHE=${UMBRAQUILL_CACHE:-/var/cache/umbraquill}
UQ_TRIPLE=x86_64-w64-mingw32
UQ_JOBS=${UQ_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Window lanes of the test run (scripts/env.sh); each is a prefix of about 700 MB, an Xvfb and a window
# program of up to about 1.5 GiB. With one lane the window entries run one after another and are the
# run's longest chain: on 2 cores one core then sat idle for their last stretch. Two lanes wherever
# there are two cores and the memory for both; not more: with four lanes on 8 busy cores the timed
# checks of the Direct3D 9 suite and the end-to-end sessions ran out of their bounds.
uq_default_window_lanes() {
  local kib
  kib=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
  if [ "$UQ_JOBS" -ge 2 ] && [ "${kib:-0}" -ge $((6 * 1024 * 1024)) ]; then echo 2; else echo 1; fi
}
UQ_WINDOW_LANES=${UQ_WINDOW_LANES:-$(uq_default_window_lanes)}
mkdir -p "$UQ_CACHE/logs"

uq_say() { printf '[umbraquill] %s\n' "$*" >&2; }
uq_die() { printf '[umbraquill] error: %s\n' "$*" >&2; exit 1; }

# Run a command with its output in a log file; on failure show the log's tail and stop.
uq_quiet() {
  local name=$1; shift
  local log="$UQ_CACHE/logs/$name.log"
  if ! "$@" >"$log" 2>&1; then
    printf '[umbraquill] %s failed; last lines of %s:\n' "$name" "$log" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

# Hash of the given files' contents: the key of a cache entry.
uq_hash_files() { cat "$@" | sha256sum | cut -c1-16; }

# Runs a command as one phase of the run: its wall time goes to UQ_PHASE_LOG (when set) for the
# test command's summary. Keeps the command's exit status.
uq_phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  if [ -n "${UQ_PHASE_LOG:-}" ]; then printf '%s %s\n' "$name" $((SECONDS - start)) >>"$UQ_PHASE_LOG"; fi
  return $rc
}
