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
