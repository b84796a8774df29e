# Sourced by the scripts that run the Windows programs outside ctest (the main job, the benchmarks,
# the screenshots): one way to get a private Wine prefix and a server for the run.
#   fresh_prefix BUILD NAME   BUILD/wine/NAME replaced by a copy of the build's template prefix
#                             (made first when missing); exports it as WINEPREFIX with the
#                             project's Wine settings
#   use_prefix DIR            exports DIR as WINEPREFIX with the project's Wine settings
#   start_wineserver          a persistent server for the run, the prefix started once
#   stop_wineserver           ends that server (for EXIT traps)
#   win PATH                  the Windows spelling (Z:\...) of a Linux path

use_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
}

stop_wineserver() { wineserver -k 2>/dev/null || true; }

fresh_prefix() {
  local build=$1 name=$2
  "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" "$build/wine/template"
  use_prefix "$build/wine/$name"
  # A server left from an earlier run is keyed to the old folder: stop it before the copy replaces it.
  [ -d "$WINEPREFIX" ] && stop_wineserver
  rm -rf "$WINEPREFIX"
  cp -a "$build/wine/template" "$WINEPREFIX"
}

start_wineserver() {
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

win() { printf 'Z:%s' "${1//\//\\}"; }
