#!/usr/bin/env bash
# Keyboard input from the X display: an item typed into QMZaVo.exe and Enter pressed is in the
# saved list, and Alt+F4 closes the application.
#   typing.sh WINE_RUN_SCRIPT BUILD_DIR QMZaVo.exe
set -euo pipefail
wine_run=$1 build=$2 exe=$3
run() { "$wine_run" --build "$build" "$@"; }

local_data=$(run cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
list=$(run winepath -u "$local_data\\Corvalt\\QMZaVo\\todos.txt" | tr -d '\r')
rm -f "$list"

run "$exe" /menu >/dev/null 2>&1 &
app=$!
trap 'run taskkill /F /IM QMZaVo.exe >/dev/null 2>&1 || true' EXIT
window=$(timeout 30 xdotool search --sync --name '^QMRecordWnd_ZaVo$' | head -n 1)
xdotool windowfocus --sync "$window"
# ASCII only: characters outside the keyboard map arrive unreliably through xdotool and Wine
# (CJK text is covered by the message-driven tests).
xdotool type --delay 20 'milk and bread'
xdotool key Return
for _ in $(seq 100); do [ -s "$list" ] && break; sleep 0.1; done
expected=$(printf 'QMZaVo to-do list 1\r\n[ ] milk and bread\r\n')
actual=$(cat "$list" 2>/dev/null || true)
if [ "$actual" != "$expected" ]; then
  echo "saved list differs:"; printf '%s' "$actual" | od -c | head -n 20; exit 1
fi
xdotool key alt+F4
timeout 20 tail --pid="$app" -f /dev/null || { echo "Alt+F4 did not close the application"; exit 1; }
rm -f "$list"
echo ok
