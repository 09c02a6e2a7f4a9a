#!/usr/bin/env bash
# Generates the sample content into <project>/data when it is missing or its generators changed (the
# stamp data/.content holds the hash of every generator source). The model and table generator is
# built natively and kept in the build cache by that hash; textures and sounds come from media.py.
# Generated folders (data/csv, model, texture, sound) are replaced whole, editor changes included.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd)
tools=$root/tools
sources=("$tools"/content/*.cpp "$tools"/content/*.h "$tools"/content/media.py "$tools"/content/generate.sh
         "$tools"/mv1/*.cpp "$tools"/mv1/*.h "$tools"/codec/UqCodec.cpp "$tools"/codec/UqCodec.h)
hash=$(cat "${sources[@]}" | sha256sum | cut -c1-16)
stamp=$root/data/.content
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ]; then exit 0; fi

cache=${UMBRAQUILL_CACHE:-/var/cache/umbraquill}/content
gen=$cache/content_gen-$hash
if [ ! -x "$gen" ]; then
  mkdir -p "$cache"
  g++ -std=c++20 -O2 -Wall -Wextra -I"$tools/mv1" -I"$tools/codec" "$tools"/content/*.cpp "$tools"/mv1/*.cpp \
    "$tools/codec/UqCodec.cpp" -o "$gen.$$"
  mv "$gen.$$" "$gen"
fi

work=$root/data/.generating-$$
trap 'rm -rf "$work"' EXIT
rm -rf "$work"
mkdir -p "$work"
"$gen" "$work"
/usr/bin/python3 "$tools/content/media.py" "$work"
for d in csv model texture sound; do
  rm -rf "${root:?}/data/$d"
  mv "$work/data/$d" "$root/data/$d"
done
echo "$hash" >"$stamp"
echo "sample content generated in $root/data" >&2
