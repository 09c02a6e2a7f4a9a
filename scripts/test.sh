#!/usr/bin/env bash
# The test command: set-up, build, then every test under Wine with a display and a sound server. Ends
# with the time of each phase and CTest's slowest entries.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
UQ_PHASE_LOG=$(mktemp)
ctest_out=$(mktemp)
lanes=$(mktemp)
export UQ_PHASE_LOG
uq_summary() {
  local rc=$?
  uq_stop_services
  if [ -s "$ctest_out" ]; then
    echo "Slowest test entries (seconds):"
    # "  3/70 Test #12: name ......   Passed  312.45 sec"
    awk '/ Test +#[0-9]+: / && / sec$/ { printf "  %8.1f  %s\n", $(NF-1), $4 }' "$ctest_out" | sort -rn | head -n 12
  fi
  echo "Phases (seconds):"
  awk '{ printf "  %-13s %6d\n", $1, $2 }' "$UQ_PHASE_LOG"
  rm -f "$UQ_PHASE_LOG" "$ctest_out" "$lanes"
  exit $rc
}
uq_stop_services() { :; }
trap uq_summary EXIT
"$UQ_ROOT/scripts/setup.sh"
uq_phase build "$UQ_ROOT/scripts/build.sh"
. "$UQ_ROOT/scripts/env.sh"
uq_display
uq_pulse
# Every lane's display and desktop, before the entries load both cores.
for ((n = 0; n < UQ_WINDOW_LANES; n++)); do uq_keep_desktop "$n" || uq_die "the desktop of window lane $n did not start"; done
cd "${UQ_BUILD_DIR:-$UQ_ROOT/build}"
# The window lanes for this run's jobs (scripts/lib.sh, scripts/env.sh): CTest's resource "window".
{ printf '{"version": {"major": 1, "minor": 0}, "local": [{"window": ['
  sep=
  for ((n = 0; n < UQ_WINDOW_LANES; n++)); do printf '%s{"id": "lane%d", "slots": 1}' "$sep" "$n"; sep=', '; done
  printf ']}]}\n'
} >"$lanes"
# One CTest job more than the build's: the damaged-file shares and the sound and movie suites wait on
# Wine's media stacks for much of their time, and with a job per core a core stood partly idle in a
# third of a 2-core test phase; with three jobs both cores were busy in nearly all of it.
UQ_TEST_JOBS=${UQ_TEST_JOBS:-$((UQ_JOBS + 1))}
uq_phase tests ctest --output-on-failure -j "$UQ_TEST_JOBS" --resource-spec-file "$lanes" "$@" | tee "$ctest_out"
