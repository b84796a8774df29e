#!/usr/bin/env bash
# Installs the dependencies (when missing), configures and builds everything:
#   tools/build.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cache=$("$root/tools/setup-deps.sh" | tail -n 1)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
    -DQEL_DEPS_FILE="$cache/deps.cmake" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
