# shellcheck shell=bash
# The vkd3d-shader sources bundled with wine 10.0 (trixie): the one source of the MinGW copy
# (scripts/deps.sh) and the build machine's copy (scripts/deps-host-vkd3d.sh), whose recipe keys both
# hash this file. Fetched and unpacked once into the cache (the two builds run side by side; the second
# waits for the first's fetch). Source, don't run. Echoes the unpacked wine folder.
uq_vkd3d_source() {
  local dir s
  dir="$UQ_CACHE/src-wine-$(uq_hash_files "$UQ_ROOT/scripts/vkd3d-source.sh")"
  (
    flock 9
    [ -f "$dir/.complete" ] && exit 0
    rm -rf "$dir"; mkdir -p "$dir"
    (cd "$dir" && apt-get source -q --download-only wine/trixie >"$UQ_CACHE/logs/fetch-wine.log" 2>&1) ||
      uq_die "the wine 10.0 source package (trixie) is needed for the shader compiler (see $UQ_CACHE/logs/fetch-wine.log)"
    local tarball
    tarball=$(ls "$dir"/wine_10.0*.orig.tar.xz 2>/dev/null | head -n 1)
    [ -n "$tarball" ] || uq_die "wine 10.0 source tarball not found; the shader compiler cannot be built"
    tar -xJf "$tarball" -C "$dir" --wildcards '*/libs/vkd3d/*' '*/include/wine/list.h' '*/include/wine/rbtree.h'
    rm -f "$dir"/wine_*
    touch "$dir/.complete"
  ) 9>"$dir.lock" || exit 1
  s=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name 'wine-*' | head -n 1)
  grep -q 'vkd3d 1.14' "$s/libs/vkd3d/config.h" || uq_die "expected vkd3d 1.14 in the wine source package"
  echo "$s"
}
