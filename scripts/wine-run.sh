#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's prefix, display and sound.
# Used by CTest as the cross-compiling emulator and by the build for its tools.
# UQ_NO_DISPLAY=1 skips the display and sound (build-time tools).
set -euo pipefail
. "$(dirname "$0")/env.sh"
uq_wine_prefix
if [ "${UQ_NO_DISPLAY:-0}" != 1 ]; then
  uq_display
  uq_pulse
fi
# Message boxes and asserts of the programs report to stderr and fail instead of waiting for a click.
export UMBRAQUILL_HEADLESS=${UMBRAQUILL_HEADLESS:-1}
exec timeout -k 5 "${UQ_RUN_TIMEOUT:-1200}" wine "$@"
