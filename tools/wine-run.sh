#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix of the build tree (never ~/.wine):
#   tools/wine-run.sh --build BUILD_DIR program.exe [args...]
# QEL_WINEPREFIX names the prefix to use; by default BUILD_DIR/wine/run, copied from the
# build tree's template prefix the first time it is needed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=
if [ "${1:-}" = --build ]; then build=$(cd "$2" && pwd); shift 2; fi
if [ -z "${QEL_WINEPREFIX:-}" ]; then
  [ -n "$build" ] || { echo "wine-run.sh: --build or QEL_WINEPREFIX needed" >&2; exit 2; }
  QEL_WINEPREFIX=$build/wine/run
  if [ ! -f "$QEL_WINEPREFIX/.qel-template" ]; then
    "$here/wine-prefix.sh" "$build/wine/template"
    (
      flock 9
      if [ ! -f "$QEL_WINEPREFIX/.qel-template" ]; then
        rm -rf "$QEL_WINEPREFIX"; cp -a "$build/wine/template" "$QEL_WINEPREFIX"
      fi
    ) 9>"$QEL_WINEPREFIX.lock"
  fi
fi
case $QEL_WINEPREFIX in /*) ;; *) QEL_WINEPREFIX=$PWD/$QEL_WINEPREFIX;; esac
export WINEPREFIX=$QEL_WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"winemenubuilder.exe=d;mscoree=;mshtml="}
exec wine "$@"
