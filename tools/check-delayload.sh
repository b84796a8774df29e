#!/usr/bin/env bash
# Fails when a linked program calls a function of a delay-loaded library through its import slot
# directly (code compiled with dllimport): that slot is never filled. The linker leaves such a
# function's own symbol absolute at 0.
#   tools/check-delayload.sh TRIPLE PROGRAM DELAYLOAD_DIR
set -euo pipefail
triple=$1 program=$2 dir=$3
bad=$("$triple-nm" "$program" | awk -v defs="$(cat "$dir"/*.def)" '
  BEGIN { n = split(defs, lines, "\n"); for (i = 1; i <= n; i++) delayed["_" lines[i]] = 1 }
  $1 == "00000000" && $2 == "A" && ($3 in delayed) { print $3 }')
if [ -n "$bad" ]; then
  echo "check-delayload: $program calls delay-loaded functions through their import slots:" >&2
  echo "$bad" >&2
  exit 1
fi
