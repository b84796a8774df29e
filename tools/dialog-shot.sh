#!/usr/bin/env bash
# Screenshots of the install dialog's three views at 100, 125, 150 and 200 % display scale:
#   tools/dialog-shot.sh [BUILD_DIR]
# Drives a real interactive run (the dialog test installer, which takes its install folder and a
# worker delay from the environment) under Xvfb with a compositor, clicks the install button, and
# writes BUILD_DIR/dialog-shots/{start,progress,complete}-{100,125,150,200}.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
installer=$build/tests/installer/inst_dialog.exe
out=$build/dialog-shots

if [ "${QEL_SHOT_INSIDE_XVFB:-}" != 1 ]; then
  [ -f "$installer" ] || cmake --build "$build" --target inst_dialog
  mkdir -p "$out"
  QEL_SHOT_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

source "$root/tools/wine-session.sh"
fresh_prefix "$build" shots
export QEL_TEST_INSTALL_PATH='C:\Program Files (x86)\Corvalt\QMZaVo'
export QEL_TEST_WORKER_MS=4000
xcompmgr >/dev/null 2>&1 &
compositor=$!
trap 'stop_wineserver; kill $compositor 2>/dev/null || true' EXIT

# Crops the screen to the window (with room for its shadow) into $1.
shoot() {
  local window=$1 file=$2 X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  local margin=24 x y
  x=$(( X > margin ? X - margin : 0 )); y=$(( Y > margin ? Y - margin : 0 ))
  import -window root -crop "$((WIDTH + 2 * margin))x$((HEIGHT + 2 * margin))+$x+$y" +repage \
    -define png:exclude-chunks=date,time "$file"
}

# Clicks at a layout position (100 % pixels) of the window, scaled to its size.
click() {
  local window=$1 lx=$2 ly=$3 X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + lx * WIDTH / 548)) $((Y + ly * WIDTH / 548)) sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
}

for scale in 100 125 150 200; do
  dpi=$((96 * scale / 100))
  stop_wineserver
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  stop_wineserver
  wineserver -p
  wine "$installer" >/dev/null 2>&1 &
  run=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --classname inst_dialog.exe | head -n 1)
  sleep 1.5
  shoot "$window" "$out/start-$scale.png"
  click "$window" 274 203
  sleep 1.5
  shoot "$window" "$out/progress-$scale.png"
  sleep 5
  shoot "$window" "$out/complete-$scale.png"
  stop_wineserver
  wait "$run" || true
  echo "$scale %: $out/{start,progress,complete}-$scale.png"
done
