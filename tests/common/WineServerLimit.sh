#!/usr/bin/env bash
# The Wine server the runs start gets the hard limit of open files, whatever the caller's soft limit:
# a server started with a new machine's soft 1024 runs out of descriptors once the damaged-file runs
# keep their many processes going, and then refuses to start new ones. Starts a server the way the
# runs do, for an empty prefix of its own (no other run shares it), under a low soft limit, and reads
# the limit the server got.
#   WineServerLimit.sh <source folder>
set -euo pipefail
source_dir=$1
hard=$(ulimit -Hn)
soft=256
if [ "$hard" != unlimited ] && [ "$hard" -le "$soft" ]; then
  echo "the hard limit of open files is $hard: nothing to raise"
  exit 0
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/uq-server-limit.XXXXXX")
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
(
  ulimit -Sn "$soft"
  export UMBRAQUILL_WINEPREFIX=$prefix
  # shellcheck source=/dev/null
  . "$source_dir/scripts/env.sh"
  uq_wineserver
)
server=
for pid in $(pgrep -u "$(id -u)" wineserver); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then server=$pid; fi
done
if [ -z "$server" ]; then
  echo "FAILED: no Wine server runs for the prefix $prefix"
  exit 1
fi
got=$(awk '/^Max open files/ { print $4 }' "/proc/$server/limits")
echo "caller's soft limit $soft, hard limit $hard: the server's soft limit is $got"
if [ "$got" != "$hard" ]; then
  echo "FAILED: the server keeps a soft limit of $got open files"
  exit 1
fi
