#!/usr/bin/env bash
# A sound server at its limit of clients (64, reached while many programs play side by side) answers
# no new client, and a second daemon cannot start beside it: a run's set-up goes on with the one that
# runs instead of ending there. Starts a daemon the way the runs do, for a runtime folder of its own
# (no other run shares it), fills it with clients, and runs the set-up's sound step again.
#   SoundServerAtItsLimit.sh <source folder>
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/uq-pulse-limit.XXXXXX")
clients=()
cleanup() {
  local pid
  for pid in "${clients[@]}"; do kill "$pid" 2>/dev/null || true; done
  pulseaudio --kill >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
export UMBRAQUILL_CACHE=$scratch
# shellcheck source=/dev/null
. "$source_dir/scripts/env.sh"
trap cleanup EXIT
uq_pulse
for _ in $(seq 70); do
  pactl subscribe >/dev/null 2>&1 &
  clients+=($!)
done
# Until the server turns new clients away (bounded).
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 || break
  sleep 0.1
done
if pactl info >/dev/null 2>&1; then
  echo "the server answers with 70 clients: nothing to check"
  exit 0
fi
if ! out=$(bash -euo pipefail -c '. "$1/scripts/env.sh"; uq_pulse' _ "$source_dir" 2>&1); then
  echo "FAILED: the set-up's sound step ended the run with the server at its limit of clients${out:+: $out}"
  exit 1
fi
echo "the set-up's sound step goes on with the server at its limit of clients"
