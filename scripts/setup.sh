#!/usr/bin/env bash
# Everything the build and the programs need on a fresh Debian 12 machine, as root. Idempotent and quiet.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

"$UQ_ROOT/scripts/packages.sh"
UQ_DEPS_PREFIX=$("$UQ_ROOT/scripts/deps.sh" | tail -n 1)
export UQ_DEPS_PREFIX

# The editors' font: a free CJK font in the place of the file the game loads.
font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
[ -f "$font" ] || uq_die "the Japanese font $font is missing (package fonts-noto-cjk)"
if ! cmp -s "$font" "$UQ_ROOT/data/meiryo.ttc"; then
  mkdir -p "$UQ_ROOT/data" && cp "$font" "$UQ_ROOT/data/meiryo.ttc"
fi

# The sample content (stage, characters, tables, textures, sounds), when missing or out of date.
uq_quiet content "$UQ_ROOT/tools/content/generate.sh" "$UQ_ROOT"

. "$UQ_ROOT/scripts/env.sh"
uq_wine_prefix
