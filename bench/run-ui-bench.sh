#!/usr/bin/env bash
# Start-up benchmark of the skinned window under Wine (not a test):
#   bench/run-ui-bench.sh [BUILD_DIR] [RUNS]      (default: build, 21 runs)
# Measures, in one run and in rotating order, the time from process creation to the first frame
# on the screen of
#   skin   the framework's harness window showing the skin's start view at 100 % (layered window
#          with its shadow, layout built from the skin archive, images decoded, text drawn)
#   bare   a plain Win32 window of the same size that paints one bitmap (the start view's
#          background, converted to BMP)
#   skin200  the skin at 200 %, for its peak working set
# and prints the medians and the ratio skin / bare (goal: at most 1.5).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-21}
if [ "${QEL_UIBENCH_INSIDE:-}" != 1 ]; then
  "$root/tools/build.sh" "$build" >/dev/null
  build=$(cd "$build" && pwd)
  cmake --build "$build" --target uiharness barewindow uistartbench skin_zip >/dev/null
  QEL_UIBENCH_INSIDE=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
fi

skin=$(sed -n 's/^QEL_SKIN_ZIP:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$skin" ] || { echo "run-ui-bench: no skin archive at $skin" >&2; exit 1; }
work=$build/bench/ui
rm -rf "$work"; mkdir -p "$work"
unzip -p "$skin" Image/BkViewInit.png > "$work/bk.png"
convert "$work/bk.png" -background white -flatten BMP3:"$work/bk.bmp"

source "$root/tools/wine-session.sh"
fresh_prefix "$build" uibench
trap stop_wineserver EXIT
start_wineserver

harness="\"$(win "$build/tests/ui/uiharness.exe")\" --zip \"$(win "$skin")\" --layout Layout/Layout.xml --tab TabMain --view 0 --signal {event}"
bare="\"$(win "$build/bench/barewindow.exe")\" \"$(win "$work/bk.bmp")\" {event}"
wine "$build/bench/uistartbench.exe" "$runs" "skin=$harness --dpi 96" "bare=$bare" "skin200=$harness --dpi 192" \
  | tr -d '\r' | tee "$work/results.txt"
python3 - "$work/results.txt" <<'PY'
import re, sys
med = {}
for line in open(sys.argv[1]):
    m = re.match(r"median (\S+) first_frame_ms=([\d.]+) peak_ws_mib=([\d.]+)", line)
    if m: med[m.group(1)] = (float(m.group(2)), float(m.group(3)))
print(f"first frame: skin {med['skin'][0]:.0f} ms, bare window {med['bare'][0]:.0f} ms, "
      f"ratio {med['skin'][0] / med['bare'][0]:.2f} (goal <= 1.5)")
print(f"peak working set: skin at 100 % {med['skin'][1]:.1f} MiB, at 200 % {med['skin200'][1]:.1f} MiB, "
      f"bare window {med['bare'][1]:.1f} MiB")
PY
