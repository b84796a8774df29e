#!/usr/bin/env bash
# The installer's main job: builds it, starts the local statistics collector, installs the product
# silently into a fresh private Wine prefix and shows what the install did (files in the install
# folder, the registry rows read back, the shortcuts, the Run value, the reports at the collector),
# starts the installed application once, uninstalls it with its uninstaller and shows what is left.
#   tools/run-install.sh [BUILD_DIR]
# When the build has no product payload yet (the product's programs are not part of the tree), the
# same job runs on the test installer that carries stand-ins of the product's programs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
if [ "${QEL_INSIDE_XVFB:-}" != 1 ]; then
  "$root/tools/build.sh" "$build" >/dev/null
  # Everything Windows runs on one virtual display.
  QEL_INSIDE_XVFB=1 exec xvfb-run -a "$0" "$build" 2> >(grep -v '^X connection to' >&2)
fi
build=$(cd "$build" && pwd)
source "$root/tools/wine-session.sh"
fresh_prefix "$build" main-job
export QEL_WINEPREFIX=$WINEPREFIX LANG=C.UTF-8
export QEL_STANDIN_LOG="Z:${QEL_WINEPREFIX//\//\\}\\standin-calls.txt"
drive_c=$QEL_WINEPREFIX/drive_c

installer=$build/installer/QMZaVoSetup.exe
standin=
if [ ! -f "$build/payload/APP.7Z" ]; then
  installer=$build/tests/scripts/inst_standin.exe
  standin=1
  echo "== the build has no product payload yet: using the installer with stand-ins of the product's programs"
fi

# The local statistics collector on the configured ports, so the reports can be seen arriving.
reports=$build/wine/main-job-reports.jsonl
rm -f "$reports"
collector_pid=
if [ -f "$root/tools/stat-collector.py" ] && python3 "$root/tools/stat-collector.py" --config "$build/scripts/global_var.lua" \
     --out "$reports" --pid-file "$build/wine/main-job-collector.pid" --detach --exit-after 900 >/dev/null; then
  collector_pid=$(cat "$build/wine/main-job-collector.pid")
fi
stop() {
  [ -n "$collector_pid" ] && kill "$collector_pid" 2>/dev/null
  collector_pid=
  stop_wineserver
}
trap stop EXIT

start_wineserver
reg32() { wine reg query "$1" /reg:32 </dev/null 2>/dev/null | tr -d '\r' | sed '/^$/d;/^reg: /d' | grep . || echo "   (no key $1)"; }
capture() { wine "$build/tests/testtools/dbgcapture.exe" "$@" </dev/null | tr -d '\r'; }
lnk() { wine "$build/tests/testtools/lnkinfo.exe" "$1" </dev/null | tr -d '\r' | sed 's/^/     /'; }

echo "== silent install: $(basename "$installer") /InstallSlience true (prefix $QEL_WINEPREFIX)"
capture "$installer" /InstallSlience true
folder=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QMZaVo' /v InstallLocation /reg:32 \
           </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ    //p')
linux_folder=$(winepath -u "$folder" 2>/dev/null </dev/null)
echo "== files in the install folder $folder"
(cd "$linux_folder" && find . -type f -printf '%9s  %P\n' | sort -k2)
echo "== registry (32-bit view)"
reg32 'HKLM\Software\QMZaVo'
reg32 'HKCU\Software\QMZaVo'
reg32 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QMZaVo'
echo "== Run value"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v QMZavo </dev/null 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
echo "== shortcuts"
find "$drive_c/users" "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' | sort | while read -r link; do
  echo "  ${link#$drive_c/}"
  lnk "$(winepath -w "$link" </dev/null 2>/dev/null)"
done
echo "== log files in %TEMP%"
find "$drive_c/users" -name 'QMZaVoInstall_*.log' | while read -r log; do
  echo "-- ${log#$QEL_WINEPREFIX/}"
  tr -d '\r' < "$log"
done

echo "== starting the installed application once"
wine "$folder\\QMZaVo.exe" </dev/null >/dev/null 2>&1 &
sleep 3

echo "== uninstall: Uninstall.exe /S"
if [ -n "$standin" ]; then
  # The stand-in uninstaller is the script runner with a driver that plays the uninstaller's part.
  mkdir -p "$drive_c/uninst-run"
  cp "$linux_folder/Uninstall.exe" "$drive_c/uninst-run/Uninstall.exe"
  capture 'C:\uninst-run\Uninstall.exe' "$root/tests/e2e/uninstall_driver.lua" "$folder" /S
else
  capture "$folder\\Uninstall.exe" /S
  # The uninstaller hands over to a copy of itself in %TEMP% and ends; wait for the copy.
  for _ in $(seq 120); do pgrep -f 'QMZaVoUninst\.' >/dev/null || break; sleep 0.5; done
fi
wait || true
echo "== left after the uninstall"
if [ -d "$linux_folder" ]; then (cd "$linux_folder" && find . -printf '  %P\n' | sort); else echo "  install folder: removed"; fi
reg32 'HKLM\Software\QMZaVo'
reg32 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QMZaVo'
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v QMZavo </dev/null 2>/dev/null | tr -d '\r' | sed '/^$/d' || true
find "$drive_c/users" "$drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '*.lnk' | sed "s|^$drive_c/|  shortcut left: |"
if [ -n "$standin" ]; then
  echo "== calls the stand-ins of the product's libraries received"
  tr -d '\r' < "$QEL_WINEPREFIX/standin-calls.txt" 2>/dev/null || true
fi
if [ -n "$collector_pid" ]; then
  sleep 0.3
  echo "== reports received by tools/stat-collector.py"
  cat "$reports" 2>/dev/null || true
fi
