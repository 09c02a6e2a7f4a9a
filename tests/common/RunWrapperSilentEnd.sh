#!/usr/bin/env bash
# A program that ends with a failure before printing anything (a fault before its main, a kill from
# outside) is shown by the run wrapper with its exit code, since CTest shows nothing else of it: runs
# Wine's shell with an exit code and no output through the wrapper, into a pipe as CTest runs it.
#   RunWrapperSilentEnd.sh <source folder>
set -euo pipefail
source_dir=$1
out=$("$source_dir/scripts/wine-run.sh" cmd /c exit 3 2>&1 </dev/null | cat) || true
printf '%s\n' "$out"
if ! grep -q "printed nothing and ended with exit code 3 " <<<"$out"; then
  echo "FAILED: the wrapper did not report the program's silent end"
  exit 1
fi
