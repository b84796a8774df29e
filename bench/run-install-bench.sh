#!/usr/bin/env bash
# Install benchmark under Wine (not a test):
#   bench/run-install-bench.sh [BUILD_DIR] [RUNS]      (default: build, 5 runs)
# A silent install of the shipped product payload end to end (QMZaVoSetup.exe /InstallSlience true,
# process start to exit, the statistics collector running), against extracting the same payload
# alone with extractbench.exe (Lua_UnCompress7z from the resource, as the extraction benchmark
# does), in one run, in alternating order; prints the medians and their ratio (goal <= 1.15).
# Without a product payload in the build, an installer with the stand-in product plus the extraction
# benchmark's generated files (a product-sized folder, about 67 MiB) is measured instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
"$root/tools/build.sh" "$build" >/dev/null
build=$(cd "$build" && pwd)
installer=$build/installer/QMZaVoSetup.exe
what="shipped product payload"
targets="extractbench_product benchtime"
if [ ! -f "$build/payload/APP.7Z" ]; then
  installer=$build/bench/inst_bench.exe
  what="stand-in product with the benchmark payload's files (the build has no product payload)"
  targets="$targets inst_bench"
fi
cmake --build "$build" --target $targets >/dev/null
source "$root/tools/wine-session.sh"
fresh_prefix "$build" bench-install
collector_pid=
if [ -f "$root/tools/stat-collector.py" ] && python3 "$root/tools/stat-collector.py" --config "$build/scripts/global_var.lua" \
     --out /dev/null --pid-file "$build/wine/bench-collector.pid" --detach --exit-after 1800 >/dev/null; then
  collector_pid=$(cat "$build/wine/bench-collector.pid")
fi
cleanup() { [ -n "$collector_pid" ] && kill "$collector_pid" 2>/dev/null; stop_wineserver; }
trap cleanup EXIT
start_wineserver

work=$build/bench/install-run
rm -rf "$work"; mkdir -p "$work"
results=$work/results.txt
: > "$results"
folder='C:\Program Files (x86)\Corvalt\QMZaVo'
linux_folder=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Corvalt/QMZaVo
for ((round = 0; round < runs; round++)); do
  for ((k = 0; k < 2; k++)); do
    if [ $(((round + k) % 2)) = 0 ]; then
      # A fresh machine each time: no install folder, no registry rows of an earlier run.
      rm -rf "$linux_folder"
      for key in 'HKLM\Software\QMZaVo' 'HKCU\Software\QMZaVo' 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QMZaVo'; do
        wine reg delete "$key" /f /reg:32 </dev/null >/dev/null 2>&1 || true
      done
      sync
      line=$(wine "$build/bench/benchtime.exe" "$(win "$work")" "$(win "$work/install-$round.log")" \
             "\"$(win "$installer")\" /InstallSlience true" </dev/null | tr -d '\r')
      [ -f "$linux_folder/QMZaVo.exe" ] || { echo "the install did not unpack the product" >&2; exit 1; }
      echo "install $line" >> "$results"
      echo "round $((round + 1)) install $line" >&2
    else
      dest=$work/out
      rm -rf "$dest"; mkdir -p "$dest"; sync
      line=$(wine "$build/bench/benchtime.exe" "$(win "$dest")" "$(win "$work/extract-$round.log")" \
             "\"$(win "$build/bench/extractbench_product.exe")\" \"$(win "$dest")\"" </dev/null | tr -d '\r')
      echo "extract $line" >> "$results"
      echo "round $((round + 1)) extract $line" >&2
    fi
  done
done
rm -rf "$work/out"

python3 - "$results" "$what" <<'PY'
import re, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    kind, rest = line.split(" ", 1)
    runs.setdefault(kind, []).append(float(re.search(r"elapsed_ms=([\d.]+)", rest).group(1)))
med = {k: statistics.median(v) for k, v in runs.items()}
print(f"{sys.argv[2]}, {len(runs['install'])} runs each")
for kind, label in (("install", "silent install, end to end"), ("extract", "extraction alone (extractbench)")):
    print(f"  {label:34s} median {med[kind]:7.0f} ms   [{', '.join(f'{t:.0f}' for t in runs[kind])}]")
print(f"  install / extraction: {med['install'] / med['extract']:.3f}   (goal <= 1.15)")
PY
