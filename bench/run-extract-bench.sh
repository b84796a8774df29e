#!/usr/bin/env bash
# Extraction benchmark under Wine (not a test):
#   bench/run-extract-bench.sh [BUILD_DIR] [RUNS]      (default: build, 5 runs)
# Builds the benchmark payload (about 67 MiB unpacked, generated now, see make_bench_payload.py) and
# extractbench.exe carrying it, then extracts the same archive RUNS times with each of
#   ours  extractbench.exe: Lua_UnCompress7z from the payload resource, as the installer does
#   ref   the LZMA SDK's reference extractor (C/Util/7z), built for Windows from the same source
#   7zr   7-Zip's console 7zr.exe, built for Windows from the same source package
#   dec   7zr.exe t: decoding alone, nothing written
# each into a fresh folder, in rotating order, and prints the medians, the spread, the ratios and our
# peak memory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
"$root/tools/build.sh" "$build" >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" --target extractbench benchtime >/dev/null

deps_file=$(sed -n 's/^QEL_DEPS_FILE:FILEPATH=//p' "$build/CMakeCache.txt")
cmake_var() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$deps_file"; }
ref_exe=$(cmake_var QEL_LZMASDK_REF_EXTRACTOR)
sevenzr_exe=$(cmake_var QEL_7ZR_EXE)
for f in "$ref_exe" "$sevenzr_exe"; do
  [ -f "$f" ] || { echo "missing $f: run tools/setup-deps.sh (it builds the reference extractors)" >&2; exit 1; }
done
data=$build/bench/data
archive=$data/payload.7z
ours_exe=$build/bench/extractbench.exe
benchtime=$build/bench/benchtime.exe

# A private prefix for the benchmark, a persistent wineserver for the run.
source "$root/tools/wine-session.sh"
fresh_prefix "$build" bench
trap stop_wineserver EXIT
start_wineserver

work=$build/bench/run
rm -rf "$work"; mkdir -p "$work"
results=$work/results.txt
: > "$results"
expected_files=$(find "$data/payload_src" -type f | wc -l)
expected_bytes=$(find "$data/payload_src" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')

command_for() {  # tool dest -> Windows command line
  case $1 in
    ours) printf '"%s" "%s"' "$(win "$ours_exe")" "$(win "$2")" ;;
    ref)  printf '"%s" x "%s"' "$(win "$ref_exe")" "$(win "$archive")" ;;
    7zr)  printf '"%s" x -y "%s" "-o%s"' "$(win "$sevenzr_exe")" "$(win "$archive")" "$(win "$2")" ;;
    dec)  printf '"%s" t "%s"' "$(win "$sevenzr_exe")" "$(win "$archive")" ;;
  esac
}

tools=(ours ref 7zr dec)
for ((round = 0; round < runs; round++)); do
  for ((k = 0; k < ${#tools[@]}; k++)); do
    tool=${tools[$(((round + k) % ${#tools[@]}))]}
    dest=$work/out_$tool
    rm -rf "$dest"; mkdir -p "$dest"; sync
    line=$(wine "$benchtime" "$(win "$dest")" "$(win "$work/$tool.log")" "$(command_for "$tool" "$dest")" | tr -d '\r')
    if [ "$tool" = dec ]; then
      grep -q "Everything is Ok" "$work/$tool.log" || { echo "dec: the archive did not test clean" >&2; cat "$work/$tool.log" >&2; exit 1; }
      echo "$tool $line" >> "$results"; echo "round $((round + 1)) $tool $line" >&2
      continue
    fi
    files=$(find "$dest" -type f | wc -l)
    bytes=$(find "$dest" -type f -printf '%s\n' | awk '{s+=$1} END {print s+0}')
    if [ "$files" != "$expected_files" ] || [ "$bytes" != "$expected_bytes" ]; then
      echo "$tool: extracted $files files, $bytes bytes; expected $expected_files, $expected_bytes" >&2
      cat "$work/$tool.log" >&2; exit 1
    fi
    if [ "$round" = 0 ]; then diff -rq "$data/payload_src" "$dest" >/dev/null || { echo "$tool: content differs" >&2; exit 1; }; fi
    extra=""
    [ "$tool" = ours ] && extra=$(tr -d '\r' < "$work/$tool.log")
    echo "$tool $line $extra" >> "$results"
    echo "round $((round + 1)) $tool $line" >&2
  done
done
rm -rf "$work"/out_*

python3 - "$results" "$data/payload.7z" "$data/payload.bin" "$expected_bytes" "$expected_files" <<'PY'
import re, statistics, subprocess, sys
results, archive, payload, unpacked, files = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
runs = {}
for line in open(results):
    tool, rest = line.split(" ", 1)
    runs.setdefault(tool, []).append(dict(re.findall(r"(\w+)=([\d.]+)", rest)))
med = {t: statistics.median(float(r["elapsed_ms"]) for r in rs) for t, rs in runs.items()}
MiB = 1 << 20
print(f"payload: {files} files, {unpacked / MiB:.1f} MiB unpacked, archive {int(runs['ours'][0]['payload']) / MiB:.1f} MiB, "
      f"{len(runs['ours'])} runs each")
for tool, label in (("ours", "Lua_UnCompress7z (resource)"), ("ref", "reference extractor 7zdec"), ("7zr", "7zr.exe x"),
                    ("dec", "7zr.exe t (decoding alone)")):
    values = [float(r["elapsed_ms"]) for r in runs[tool]]
    times = ", ".join(f"{v:.0f}" for v in values)
    print(f"  {label:30s} median {med[tool]:7.0f} ms  {unpacked / MiB / (med[tool] / 1000):6.1f} MiB/s"
          f"  spread {min(values):.0f}-{max(values):.0f}   [{times}]")
print(f"  ours / decoding alone:      {med['ours'] / med['dec']:.3f}   (goal <= 1.10)")
# The same ratio taken within each round (the two ran next to each other), against the machine's drift.
paired = [float(o["elapsed_ms"]) / float(d["elapsed_ms"]) for o, d in zip(runs["ours"], runs["dec"])]
print(f"  ours / decoding alone, per round: median {statistics.median(paired):.3f}"
      f"  spread {min(paired):.2f}-{max(paired):.2f}")
print(f"  ours / reference extractor: {med['ours'] / med['ref']:.3f}")
print(f"  ours / 7zr.exe x:           {med['ours'] / med['7zr']:.3f}")
call = statistics.median(float(r["call_ms"]) for r in runs["ours"])
print(f"  ours, the Lua_UnCompress7z call alone: median {call:.0f} ms")
# Memory: the largest unpacked block and the packing dictionary (the largest LZMA/LZMA2 one) from 7zz's listing.
out = subprocess.run(["7zz", "l", "-slt", archive], check=True, capture_output=True, text=True).stdout
blocks, item, dictionary = {}, {}, 0
def dictionary_size(method):
    _, _, d = method.partition(":")
    d = d.split(":")[0]
    if not d: return 0
    if d[-1] in "km": return int(d[:-1]) << (10 if d[-1] == "k" else 20)
    return 1 << int(d)
for l in out.splitlines() + [""]:
    if not l.strip():
        if item.get("Block") and item.get("Size", "").isdigit():
            blocks[item["Block"]] = blocks.get(item["Block"], 0) + int(item["Size"])
        for method in item.get("Method", "").split():
            if method.startswith("LZMA"): dictionary = max(dictionary, dictionary_size(method))
        item = {}
        continue
    k, s, v = l.partition(" = ")
    if s: item[k] = v
largest = max(blocks.values())
size = int(runs["ours"][0]["payload"])
budget = size + dictionary + 5 * MiB
print(f"  largest block {largest / MiB:.1f} MiB, packing dictionary {dictionary / MiB:.1f} MiB")
def m(key): return statistics.median(int(r[key]) for r in runs["ours"])
for key, before, label in (("peak_ws", "ws_before", "peak working set"), ("peak_pf", "pf_before", "peak pagefile usage")):
    peak, base = m(key), m(before)
    print(f"  {label:20s} {peak / MiB:6.1f} MiB (before the call {base / MiB:5.1f} MiB, growth {(peak - base) / MiB:5.1f} MiB)"
          f" vs payload {size / MiB:.1f} + dictionary {dictionary / MiB:.1f} + 5 = {budget / MiB:.1f} MiB:"
          f" growth ratio {(peak - base) / budget:.2f} (goal <= 1.00)")
PY
