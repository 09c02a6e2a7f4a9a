#!/usr/bin/env bash
# Runs the crashing probe under Wine: it must fail, and within a few seconds.
runner=$1 probe=$2
start=$(date +%s)
"$runner" "$probe"
rc=$?
elapsed=$(( $(date +%s) - start ))
echo "crash_probe exited with $rc after ${elapsed}s"
[ "$rc" -ne 0 ] || { echo "a crashing program reported success"; exit 1; }
[ "$elapsed" -le 20 ] || { echo "a crashing program took too long to end"; exit 1; }
