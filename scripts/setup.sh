#!/usr/bin/env bash
# Everything the build and the programs need on a fresh Debian 12 machine, as root. Idempotent and quiet.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

uq_phase packages "$UQ_ROOT/scripts/packages.sh"
# The build machine's shader compiler needs none of the others: it builds beside them.
uq_dependencies() {
  local host_out host rc=0
  host_out=$(mktemp)
  "$UQ_ROOT/scripts/deps-host-vkd3d.sh" >"$host_out" & host=$!
  UQ_DEPS_PREFIX=$("$UQ_ROOT/scripts/deps.sh" | tail -n 1) || rc=1
  [ $rc = 0 ] && { UQ_TREMOR_PREFIX=$("$UQ_ROOT/scripts/deps-tremor.sh" "$UQ_DEPS_PREFIX" | tail -n 1) || rc=1; }
  wait "$host" || rc=1
  UQ_HOST_VKD3D_PREFIX=$(tail -n 1 "$host_out")
  rm -f "$host_out"
  return $rc
}
# The editors' font, the sample content and the Wine prefixes need none of the dependencies: they are
# made beside them, whose compiles leave the cores idle now and then (downloads, configure scripts,
# the last library's link), while these mostly run one process at a time.
uq_beside_dependencies() {
  # The editors' font: a free CJK font in the place of the file the game loads.
  local font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
  [ -f "$font" ] || uq_die "the Japanese font $font is missing (package fonts-noto-cjk)"
  if ! cmp -s "$font" "$UQ_ROOT/data/meiryo.ttc"; then
    mkdir -p "$UQ_ROOT/data" && cp "$font" "$UQ_ROOT/data/meiryo.ttc"
  fi
  # The sample content (stage, characters, tables, textures, sounds), when missing or out of date.
  uq_phase content uq_quiet content "$UQ_ROOT/tools/content/generate.sh" "$UQ_ROOT"
  . "$UQ_ROOT/scripts/env.sh"
  uq_phase wine-prefix uq_wine_prefix
  # The other window lanes' copies of the prefix, a phase of their own for its cost.
  uq_phase lane-prefixes uq_wine_lane_prefixes "$UQ_WINDOW_LANES"
}
( uq_beside_dependencies ) & beside=$!
rc=0
uq_phase dependencies uq_dependencies || rc=$?
wait "$beside" || uq_die "the sample content or the Wine prefix could not be made"
[ $rc = 0 ] || uq_die "the dependencies could not be built"
