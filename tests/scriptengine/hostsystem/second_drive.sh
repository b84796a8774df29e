#!/bin/sh
# Runs driveinstallpath.lua with a drive Y: added to the test prefix (a folder of our own), first
# with a Program Files folder on it, then without one. Usage: second_drive.sh SOURCE BUILD SCRIPT
set -eu
source=$1 build=$2 script=$3
prefix=${WINEPREFIX:?the test prefix}
drive=$prefix/dosdevices/y:
[ ! -e "$drive" ] || { echo "drive y: is taken in the test prefix"; exit 1; }
root=$(mktemp -d)
trap 'rm -f "$drive"; rm -rf "$root"' EXIT
ln -s "$root" "$drive"
run() { "$source/tools/wine-run.sh" "$build/scriptrunner/qelscript.exe" "$script" "$@"; }

# The prefix is 64-bit: the 32-bit runner's %ProgramFiles% is "Program Files (x86)".
mkdir "$root/Program Files (x86)"
run 'Y:\Program Files (x86)\'
rmdir "$root/Program Files (x86)"
run default
