#!/usr/bin/env bash
# Install dialog benchmark under Wine and Xvfb (not a test):
#   bench/run-dialog-bench.sh [BUILD_DIR] [RUNS]      (default: build, 3 runs of each kind)
# Runs the dialog (dialogbench_installer.exe, the benchmark payload inside) RUNS times with a worker
# that unpacks the payload again and again for 17 s and RUNS times with a worker that sleeps as long,
# alternating, clicks the install button, and prints the medians of
#   - the time from the install click's start of the install to the bar's 49th step (goal: 14.7 s,
#     the same with both workers within 5 %: the worker never starves the UI thread), and the ratio;
#   - the time from process creation to the first painted start view.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
build=$(cd "$build" && pwd)

if [ "${QEL_BENCH_INSIDE_XVFB:-}" != 1 ]; then
  cmake --build "$build" --target dialogbench_installer dbgcapture parentprobe >/dev/null
  QEL_BENCH_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
fi

source "$root/tools/wine-session.sh"
fresh_prefix "$build" dialogbench
trap stop_wineserver EXIT
start_wineserver
work=$WINEPREFIX/drive_c/dialogbench
results=$build/bench/dialogbench-results.txt
: > "$results"

for ((i = 1; i <= runs; i++)); do
  for kind in idle extract; do
    folder=$work/$kind$i
    rm -rf "$folder"; mkdir -p "$folder"
    cp "$build/tests/testtools/parentprobe.exe" "$folder/QMZaVo.exe"
    export QEL_BENCH_FOLDER="C:\\dialogbench\\$kind$i" QEL_BENCH_WORKER=$kind
    log=$build/bench/dialogbench-$kind$i.log
    wine "$build/tests/testtools/dbgcapture.exe" "$(win "$build/bench/dialogbench_installer.exe")" >"$log" 2>&1 &
    run=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --classname dialogbench_installer.exe | head -n 1)
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 274 * WIDTH / 548)) $((Y + 203 * WIDTH / 548)) sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
    wait "$run" || true
    steps=$(sed -n 's/.*progress reached 98 after \([0-9]*\) ms.*/\1/p' "$log" | head -n 1)
    paint=$(sed -n 's/.*first paint \([0-9]*\) ms after the start.*/\1/p' "$log" | head -n 1)
    rounds=$(sed -n 's/.*bench: unpacked \([0-9]*\) times.*/\1/p' "$log" | head -n 1)
    echo "$kind steps_ms=${steps:-?} first_paint_ms=${paint:-?} unpacked=${rounds:-0}" | tee -a "$results"
    rm -rf "$folder"
  done
done

python3 - "$results" <<'PY'
import re, statistics, sys
rows = [dict(re.findall(r"(\w+)=(\S+)", l), kind=l.split()[0]) for l in open(sys.argv[1]) if l.strip()]
def med(kind, key):
    vals = [float(r[key]) for r in rows if r["kind"] == kind and r[key] != "?"]
    return statistics.median(vals) if vals else float("nan")
idle, busy = med("idle", "steps_ms"), med("extract", "steps_ms")
print(f"49 steps: idle worker {idle / 1000:.2f} s, extracting worker {busy / 1000:.2f} s, "
      f"ratio {busy / idle:.3f} (goal 14.7 s, ratio within 0.95..1.05)")
paint = statistics.median([float(r["first_paint_ms"]) for r in rows if r["first_paint_ms"] != "?"])
print(f"first painted start view: {paint:.0f} ms after process creation (median of {len(rows)} runs)")
PY
