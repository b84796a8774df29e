#!/usr/bin/env bash
# The installer's main job: builds it, then runs a silent install into a fresh private Wine prefix
# and shows what it did (the trace lines it sent and the log file it wrote).
#   tools/run-install.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
"$root/tools/build.sh" "$build" >/dev/null
build=$(cd "$build" && pwd)
"$root/tools/wine-prefix.sh" "$build/wine/template"
export QEL_WINEPREFIX=$build/wine/main-job
rm -rf "$QEL_WINEPREFIX"
cp -a "$build/wine/template" "$QEL_WINEPREFIX"
export WINEPREFIX=$QEL_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
run() { "$root/tools/wine-run.sh" "$@"; }

echo "== silent install: QMZaVoSetup.exe /InstallSlience true (prefix $QEL_WINEPREFIX)"
# Wine's own processes end with the virtual display and say so on stderr; that line is noise.
xvfb-run -a "$root/tools/wine-run.sh" "$build/tests/testtools/dbgcapture.exe" \
  "$build/installer/QMZaVoSetup.exe" /InstallSlience true 2> >(grep -v '^X connection to' >&2) | tr -d '\r'
wineserver -w 2>/dev/null || true
echo "== log files in %TEMP%"
find "$QEL_WINEPREFIX/drive_c/users" -name 'QMZaVoInstall_*.log' | while read -r log; do
  echo "-- ${log#$QEL_WINEPREFIX/}"
  tr -d '\r' < "$log"
done
wineserver -k 2>/dev/null || true
