#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix, display and sound.
# Used by CTest as the cross-compiling emulator and by the build for its tools.
# UQ_NO_DISPLAY=1 skips the display and sound (build-time tools).
set -euo pipefail
. "$(dirname "$0")/env.sh"
uq_wine_prefix
# The first Wine program of a prefix starts the prefix's server, which would inherit this program's
# output (a build step's or CTest's pipe) and hold it open for as long as any other program of the
# prefix runs: start the server on its own (it stays when one is running already).
uq_wineserver
if [ "${UQ_NO_DISPLAY:-0}" != 1 ]; then
  uq_display
  uq_pulse
fi
# Message boxes and asserts of the programs report to stderr and fail instead of waiting for a click.
export UMBRAQUILL_HEADLESS=${UMBRAQUILL_HEADLESS:-1}
# Into a pipe (CTest), the program writes to a file that is shown when it ends: Wine's helper
# processes can keep the pipe open long after the program has gone, and CTest would wait for them.
if [ "${UQ_NO_DISPLAY:-0}" = 1 ] || [ ! -p /dev/stdout ]; then
  exec timeout -k 5 "${UQ_RUN_TIMEOUT:-1200}" wine "$@"
fi
# A crash inside the Windows program is reported by the program itself (the tests' crash report); one
# in Wine's own native code (at the process's exit, in its graphics or media threads) ends the process
# by a signal, which CTest shows only as an exit code: say which.
uq_report_crash_signal() {
  case $1 in
    132 | 134 | 135 | 136 | 139)
      echo "wine-run: the process was ended by signal $(($1 - 128)) (SIG$(kill -l $(($1 - 128)))): a crash in Wine's native code; with 'ulimit -c unlimited' it leaves a core file in the working folder" ;;
  esac
}
out=$(mktemp "${TMPDIR:-/tmp}/uq-run.XXXXXX")
trap 'cat "$out"; rm -f "$out"' EXIT
timeout -k 5 "${UQ_RUN_TIMEOUT:-1200}" wine "$@" >"$out" 2>&1 &
child=$!
trap 'kill "$child" 2>/dev/null' TERM INT
rc=0
wait "$child" || rc=$?
uq_report_crash_signal "$rc" >>"$out"
exit "$rc"
