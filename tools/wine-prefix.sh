#!/usr/bin/env bash
# Builds a private Wine prefix for the installer's tests:
#   tools/wine-prefix.sh DIR
# (QEL_WINEARCH=win32 makes a 32-bit prefix instead, for the end-to-end tests of 32-bit Windows.)
# Windows 10, 64-bit (a 32-bit program runs under WOW64 as on real 64-bit Windows), the user's
# shell folders made real folders inside the prefix, no menu builder, Wine's own fonts copied in.
set -euo pipefail
dir=$1
mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9
[ -f "$dir/.qel-template" ] && exit 0
rm -rf "$dir"
export WINEARCH=${QEL_WINEARCH:-win64}
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
unset DISPLAY
wine wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d '' /f >/dev/null 2>&1
wine winecfg -v win10 >/dev/null 2>&1
# A crashing test program must end at once (its backtrace on stderr), not wait in Wine's crash
# dialog, which would hang the test until ctest's timeout.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# CJK dialog texts: map the fonts Windows would have to one that Debian ships.
for face in "微软雅黑" "Microsoft YaHei" "SimSun" "宋体" "Segoe UI"; do
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ /d 'WenQuanYi Micro Hei' /f >/dev/null 2>&1
done
wineserver -w
# Shell folders are links into the Linux home folder by default: make them real folders.
for link in "$dir"/drive_c/users/*/* "$dir"/drive_c/users/*/AppData/Roaming/Microsoft/Windows/Templates; do
  if [ -L "$link" ]; then rm -f "$link"; mkdir -p "$link"; fi
done
mkdir -p "$dir/drive_c/windows/Fonts"
for fontdir in /usr/share/wine/fonts /usr/lib/wine/fonts; do
  [ -d "$fontdir" ] && cp -f "$fontdir"/*.tt[fc] "$dir/drive_c/windows/Fonts/" 2>/dev/null || true
done
touch "$dir/.qel-template"
