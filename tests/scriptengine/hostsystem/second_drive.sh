#!/bin/sh
# Runs driveinstallpath.lua with a drive Y: added to the test prefix (a folder of our own), first
# with a Program Files folder on it, then without one. Usage: second_drive.sh SOURCE BUILD SCRIPT
set -eu
source=$1 build=$2 script=$3
prefix=${WINEPREFIX:?the test prefix}
drive=$prefix/dosdevices/y:
[ ! -e "$drive" ] || { echo "drive y: is taken in the test prefix"; exit 1; }
root=$(mktemp -d)
wine() { "$source/tools/wine-run.sh" "$@"; }
target='\??\unix'$(printf '%s' "$root" | tr / '\\')
cleanup() {
  wine "$build/tests/scriptengine/hostsystem/qeldosdevice.exe" remove Y: "$target" || true
  rm -f "$drive"; rm -rf "$root"
}
trap cleanup EXIT
# The drive on the Wine side, and its letter in the running session's device map (the session's
# services listed the drives when they started).
ln -s "$root" "$drive"
wine "$build/tests/scriptengine/hostsystem/qeldosdevice.exe" define Y: "$target"

# The prefix is 64-bit: the 32-bit runner's %ProgramFiles% is "Program Files (x86)".
mkdir "$root/Program Files (x86)"
wine "$build/scriptrunner/qelscript.exe" "$script" 'Y:\Program Files (x86)\'
rmdir "$root/Program Files (x86)"
wine "$build/scriptrunner/qelscript.exe" "$script" default
