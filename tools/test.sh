#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under Wine:
#   tools/test.sh [BUILD_DIR] [ctest arguments...]
# Every run uses a fresh private Wine prefix copied from the build tree's template, a persistent
# wineserver for the run, and a virtual X display for windows and boxes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then build=$1; shift; fi
if [ "${QEL_INSIDE_XVFB:-}" != 1 ]; then
  mkdir -p "$build"
  if ! "$root/tools/build.sh" "$build" >"$build/last-build.log" 2>&1; then
    tail -n 40 "$build/last-build.log"; echo "build failed (full log: $build/last-build.log)"; exit 1
  fi
fi
build=$(cd "$build" && pwd)

export QEL_WINEPREFIX=$build/wine/ctest
if [ "${QEL_INSIDE_XVFB:-}" != 1 ]; then
  "$root/tools/wine-prefix.sh" "$build/wine/template"
  rm -rf "$QEL_WINEPREFIX"
  cp -a "$build/wine/template" "$QEL_WINEPREFIX"
fi
export WINEPREFIX=$QEL_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="

if [ "${QEL_INSIDE_XVFB:-}" = 1 ]; then
  wineserver -k 2>/dev/null || true
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  rc=0
  (cd "$build" && ctest --output-on-failure --timeout 600 "$@") || rc=$?
  wineserver -k 2>/dev/null || true
  exit $rc
fi
QEL_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$@"
