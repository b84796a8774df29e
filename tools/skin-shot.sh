#!/usr/bin/env bash
# Renders the skin's three views (start, progress, completion) at 100, 125, 150 and 200 % into PNG
# files: a harness window over the user-interface framework shows each view under a virtual X
# display with a compositor (so the layered window's alpha really blends), and the screen is
# captured around the window.
#   tools/skin-shot.sh [BUILD_DIR] [OUT_DIR]      (defaults: build, BUILD_DIR/skin-shots)
# Files: OUT_DIR/<view>@<percent>.png, for example start@125.png.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
out=${2:-$build/skin-shots}

if [ "${QEL_SKINSHOT_INSIDE:-}" != 1 ]; then
  mkdir -p "$build"
  [ -f "$build/CMakeCache.txt" ] || "$root/tools/build.sh" "$build" >/dev/null
  cmake --build "$build" --target uiharness skin_zip >/dev/null
  build=$(cd "$build" && pwd)
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  QEL_SKINSHOT_INSIDE=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$out"
fi

skin=$(sed -n 's/^QEL_SKIN_ZIP:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$skin" ] || { echo "skin-shot: no skin archive at $skin" >&2; exit 1; }

source "$root/tools/wine-session.sh"
fresh_prefix "$build" skinshot
start_wineserver
xcompmgr >/dev/null 2>&1 &
compositor=$!
cleanup() { kill "$compositor" 2>/dev/null || true; stop_wineserver; }
trap cleanup EXIT

ready=$(mktemp -d)
views=(start progress complete)
margin=24  # room for the drop shadow around the window
for dpi in 96 120 144 192; do
  percent=$((dpi * 100 / 96))
  for view in 0 1 2; do
    rm -f "$ready/ready.txt"
    wine "$build/tests/ui/uiharness.exe" --zip "Z:$skin" --layout Layout/Layout.xml --dpi "$dpi" \
      --tab TabMain --view "$view" --pos "$margin,$margin" --ready "Z:$ready/ready.txt" --hold 60000 &
    harness=$!
    for _ in $(seq 200); do [ -s "$ready/ready.txt" ] && break; sleep 0.1; done
    [ -s "$ready/ready.txt" ] || { echo "skin-shot: the harness did not show the view" >&2; exit 1; }
    sleep 0.3
    read -r x y w h < "$ready/ready.txt"
    file="$out/${views[$view]}@$percent.png"
    import -window root -crop "$((w + 2 * margin))x$((h + 2 * margin))+$((x - margin))+$((y - margin))" +repage \
      -define png:exclude-chunks=date,time "$file"
    kill "$harness" 2>/dev/null || true
    wait "$harness" 2>/dev/null || true
    echo "$file"
  done
done
rm -rf "$ready"
