#!/usr/bin/env bash
# The game command: set-up, build, then Umbraquill.exe under Wine from the project folder (its data/),
# on the caller's display or, without one, on Xvfb.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
"$UQ_ROOT/scripts/setup.sh"
"$UQ_ROOT/scripts/build.sh" --target Umbraquill
. "$UQ_ROOT/scripts/env.sh"
uq_display
uq_pulse
cd "$UQ_ROOT"
exec wine "${UQ_BUILD_DIR:-$UQ_ROOT/build}/Source/Umbraquill.exe"
