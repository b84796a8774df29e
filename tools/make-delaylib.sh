#!/usr/bin/env bash
# Writes a delay-load import library for one system DLL, built from the mingw-w64 import library
# of the same name:   tools/make-delaylib.sh TRIPLE SYSROOT_LIB_DIR NAME OUT_DIR
# OUT_DIR/libNAME.a then stands in for the system's libNAME.a: the DLL is loaded on the first call
# of one of its functions, not when the process starts. Calls must go through the thunks (code
# compiled with DECLSPEC_IMPORT empty); cmake/DelayLoad.cmake checks the linked programs.
set -euo pipefail
triple=$1 libdir=$2 name=$3 out=$4
mkdir -p "$out"
def=$out/$name.def
{
  echo "LIBRARY $name.dll"
  echo "EXPORTS"
  "$triple-nm" "$libdir/lib$name.a" | awk '$2 == "I" && $3 ~ /^__imp__/ { s = $3; sub(/^__imp__/, "", s); print s }' | sort -u
} > "$def"
"$triple-dlltool" -k -d "$def" -y "$out/lib$name.a"
# Some import libraries also carry ordinary objects (libgdiplus.a: the cached generic string
# formats and font families that the C++ wrapper's inline functions use): copy those members over.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && "$triple-ar" x "$libdir/lib$name.a")
# A member counts when it defines data or code and is no import stub (which carries __imp_ names).
"$triple-nm" -A "$tmp"/*.o 2>/dev/null |
  awk '{ file = $1; sub(/:.*/, "", file) }
       $0 ~ /__imp_|_head_|__IMPORT_DESCRIPTOR|__NULL_IMPORT/ { stub[file] = 1 }
       $(NF - 1) ~ /^[BDT]$/ { defines[file] = 1 }
       END { for (f in defines) if (!(f in stub)) print f }' |
  sort | while read -r member; do "$triple-ar" r "$out/lib$name.a" "$member"; done
