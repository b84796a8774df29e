#!/usr/bin/env bash
# Fails when a program imports, at start, a library that is not one of the system's known DLLs.
# Known DLLs are always mapped from the system folder; any other library named in the import table
# is searched for beside the program first, before the entry can restrict the DLL search, so a copy
# planted there (a downloads folder) would be loaded. Every other system library is delay-loaded
# (cmake/DelayLoad.cmake).
#   tools/check-imports.sh TRIPLE PROGRAM
set -euo pipefail
triple=$1 program=$2
# Known DLLs on every supported system (Windows 7 to 11, the 32-bit list of a 64-bit system too).
known=" advapi32 clbcatq comdlg32 gdi32 imagehlp imm32 kernel32 msctf msvcrt normaliz nsi ole32 oleaut32 "
known+=" psapi rpcrt4 sechost setupapi shell32 shlwapi user32 wldap32 ws2_32 "
names=$("$triple-objdump" -p "$program" | awk '/^[[:space:]]*DLL Name:/ { print tolower($3) }' | sort -u)
if [ -z "$names" ]; then
  echo "check-imports: no import table read from $program" >&2
  exit 1
fi
bad=""
for name in $names; do
  case "$known" in *" ${name%.dll} "*) ;; *) bad="$bad $name" ;; esac
done
if [ -n "$bad" ]; then
  echo "check-imports: $program imports libraries that are not known DLLs at start:$bad" >&2
  exit 1
fi
