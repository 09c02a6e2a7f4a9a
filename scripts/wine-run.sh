#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix, display and sound.
# Used by CTest as the cross-compiling emulator and by the build for its tools.
# UQ_NO_DISPLAY=1 skips the display and sound (build-time tools).
set -euo pipefail
# A step of the set-up that fails ends the run before the program starts: say which, as CTest shows
# nothing else of such a run.
uq_run_step="reading the environment (scripts/env.sh)"
trap 'rc=$?; [ "$rc" = 0 ] || [ -z "$uq_run_step" ] || echo "wine-run: $uq_run_step failed (exit $rc): the program was not started" >&2' EXIT
. "$(dirname "$0")/env.sh"
uq_run_step="making the Wine prefix ($WINEPREFIX)"
uq_wine_prefix
# The first Wine program of a prefix starts the prefix's server, which would inherit this program's
# output (a build step's or CTest's pipe) and hold it open for as long as any other program of the
# prefix runs: start the server on its own (it stays when one is running already).
uq_run_step="starting the Wine server"
uq_wineserver
if [ "${UQ_NO_DISPLAY:-0}" != 1 ]; then
  uq_run_step="starting the display (lane $UQ_LANE)"
  uq_display
  uq_run_step="starting the sound server"
  uq_pulse
fi
uq_run_step=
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
# A program that failed without a line of its own (nor Wine's) ended before its main or was ended from
# outside: its exit code, and whether the prefix's Wine server (whose working folder is its folder
# named after the prefix's device and inode) still runs.
uq_report_silent_end() {
  local key pid servers= device inode
  read -r device inode < <(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || device=0 inode=0
  key=$(printf 'server-%x-%x' "$device" "$inode")
  for pid in $(pgrep -x 'wineserver(64)?' || true); do
    case $(readlink "/proc/$pid/cwd" 2>/dev/null) in */"$key") servers="$servers $pid" ;; esac
  done
  [ -n "$servers" ] && servers="running (pid$servers)" || servers="not running"
  printf 'wine-run: the program printed nothing and ended with exit code %d (0x%02x); the Wine server of %s: %s\n' \
    "$1" "$1" "$WINEPREFIX" "$servers"
}
# GStreamer's assertion messages, which Wine's media stack prints by the hundred on damaged movies
# (each after an empty line), are counted rather than shown: among them a failure's own lines were
# lost from view.
uq_show_output() {
  awk '
    /^$/ { blanks++; next }
    /^\(wine:[0-9]+\): GStreamer-CRITICAL \*\*: / { gst++; blanks = 0; next }
    { for (; blanks > 0; blanks--) print ""; print }
    END {
      for (; blanks > 0; blanks--) print ""
      if (gst) printf "wine-run: %d GStreamer-CRITICAL messages of Wine'"'"'s media stack left out\n", gst
    }' "$1"
}
out=$(mktemp "${TMPDIR:-/tmp}/uq-run.XXXXXX")
trap 'uq_show_output "$out"; rm -f "$out"' EXIT
timeout -k 5 "${UQ_RUN_TIMEOUT:-1200}" wine "$@" >"$out" 2>&1 &
child=$!
trap 'kill "$child" 2>/dev/null' TERM INT
rc=0
wait "$child" || rc=$?
if [ "$rc" != 0 ] && [ ! -s "$out" ]; then uq_report_silent_end "$rc" >>"$out"; fi
uq_report_crash_signal "$rc" >>"$out"
exit "$rc"
