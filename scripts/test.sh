#!/usr/bin/env bash
# The test command: set-up, build, then every test under Wine with a display and a sound server.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$UQ_ROOT/scripts/setup.sh"
"$UQ_ROOT/scripts/build.sh"
. "$UQ_ROOT/scripts/env.sh"
trap uq_stop_services EXIT
uq_display
uq_pulse
cd "${UQ_BUILD_DIR:-$UQ_ROOT/build}"
ctest --output-on-failure -j "$UQ_JOBS" "$@"
