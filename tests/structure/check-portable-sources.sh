#!/usr/bin/env bash
# Preprocesses every portable library source (<folder>/*.cpp; the Windows modules live in
# <folder>/Windows) and fails when one reaches <windows.h> or any header of <folder>/Windows, directly
# or through any header, printing the chain of includes that leads there, or when one names a record
# the Windows side owns (the system, window, function-table and graphics platform records). The
# portable side declares what it calls from the platform in its own headers. A source that does not
# preprocess fails the check too.
# Usage: check-portable-sources.sh <compiler> <flags file, one argument a line> <folder>
set -euo pipefail
compiler=$1
folder=$3

check_one() {
  local source=$1 listing
  if ! listing=$("$compiler" "${flags[@]}" -E -H -o /dev/null "$source" 2>&1); then
    printf '%s: preprocessing failed\n%s\n' "$source" "$(grep -v '^\.\+ ' <<<"$listing" | head -n 20)"
    return 1
  fi
  local named
  if named=$(grep -nwE 'g_SystemState|g_WindowState|g_WinAPI|g_GraphicsPlatform' "$source"); then
    printf '%s names a record of the Windows side:\n%s\n' "$source" "$named"
    return 1
  fi
  # -H prints one line a header, its depth in dots; keep the open chain down to the first header
  # that is windows.h or lives in the Windows folder (the include path reaches it by its bare name).
  local chain
  chain=$(awk -v platform="$folder/Windows/" '/^\.+ / {
      depth = length($1); path = substr($0, depth + 2); open[depth] = path
      found = ""
      if (tolower(path) ~ /[\/\\]windows\.h$/) found = "<windows.h>"
      else if (index(path, platform) == 1) found = "the Windows folder"
      if (found != "") {
        print "reaches " found ":"
        for (d = 1; d <= depth; d++) print "  " substr("..........................", 1, d) " " open[d]
        exit
      }
    }' <<<"$listing")
  if [ -n "$chain" ]; then
    printf '%s %s\n' "$source" "$chain"
    return 1
  fi
}
export -f check_one
folder=${folder%/}
export compiler folder FLAGS_FILE=$2

sources=("$folder"/*.cpp)
[ -e "${sources[0]}" ] || { echo "no sources in $folder"; exit 1; }
# xargs runs the sources four at a time; its status is 123 when any check failed.
if printf '%s\0' "${sources[@]}" |
   xargs -0 -n 1 -P 4 bash -c 'mapfile -t flags <"$FLAGS_FILE"; check_one "$1"' _; then
  echo "${#sources[@]} portable sources checked; none reaches <windows.h> or the Windows folder, or names a Windows-side record"
else
  echo "portable sources reach <windows.h> or the Windows folder, name a Windows-side record or fail to preprocess (above)"
  exit 1
fi
