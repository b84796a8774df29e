#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine and builds the
# third-party libraries for the 32-bit Windows target into a cache outside the work tree.
# Idempotent: with everything installed and a warm cache it finishes in seconds.
#
#   tools/setup-deps.sh            prints the cache folder on its last line
#
# QEL_DEPS_CACHE overrides the cache folder (default ~/.cache/qelinstaller-deps).
set -euo pipefail

CACHE=${QEL_DEPS_CACHE:-$HOME/.cache/qelinstaller-deps}
HOST=i686-w64-mingw32
CC=$HOST-gcc-posix
CXX=$HOST-g++-posix
JOBS=$(nproc)
log() { printf '[deps] %s\n' "$*" >&2; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# ---------------------------------------------------------------- binary packages
PACKAGES=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  libz-mingw-w64-dev cmake ninja-build make dpkg-dev python3 xvfb xauth 7zip
  wine wine32:i386 wine64 fonts-wine fonts-wqy-microhei imagemagick xdotool
  googletest locales
)

missing_packages() {
  local p status
  for p in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || printf '%s\n' "$p"
  done
}

ensure_packages() {
  local need
  need=$(missing_packages)
  [ -z "$need" ] && return 0
  log "installing: $(echo $need | tr '\n' ' ')"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends $need >/dev/null
}

# The Chinese locale lets tests run a Windows process whose ANSI code page is 936.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
    log "generating zh_CN.UTF-8"
    as_root sed -i 's/^# *zh_CN.UTF-8 UTF-8/zh_CN.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
  fi
}

# ---------------------------------------------------------------- source packages
ensure_deb_src() {
  local dir=/etc/apt/sources.list.d
  if grep -rqs '^Types:.*deb-src' "$dir" /etc/apt/sources.list 2>/dev/null || grep -qs '^deb-src' /etc/apt/sources.list; then
    return 0
  fi
  log "enabling deb-src entries"
  if [ -f "$dir/debian.sources" ]; then
    sed 's/^Types: deb$/Types: deb-src/' "$dir/debian.sources" | as_root tee "$dir/debian-src.sources" >/dev/null
  else
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee "$dir/debian-src.list" >/dev/null
  fi
  as_root apt-get update -qq
}

src_version() { # candidate source version of a source package
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -V | tail -n1
}

# fetch_source PKG -> prints the unpacked source folder inside the cache
fetch_source() {
  local pkg=$1 ver dir
  ver=$(src_version "$pkg")
  if [ -z "$ver" ]; then ensure_deb_src; ver=$(src_version "$pkg"); fi
  [ -n "$ver" ] || { log "no source package $pkg"; exit 1; }
  dir="$CACHE/src/$pkg-${ver//:/_}"
  if [ ! -f "$dir/.unpacked" ]; then
    log "fetching source $pkg $ver"
    rm -rf "$dir" "$dir.tmp"; mkdir -p "$dir.tmp"
    (cd "$dir.tmp" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 \
       && dpkg-source -x --no-check ./*.dsc unpacked >/dev/null 2>&1)
    mv "$dir.tmp/unpacked" "$dir"; rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  printf '%s\n' "$dir"
}

# ---------------------------------------------------------------- builds for the target
build_lua() {
  local src out
  src=$(fetch_source lua5.2)
  out="$CACHE/lua-$(basename "$src" | sed 's/^lua5.2-//')"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  log "building Lua for $HOST"
  rm -rf "$out"; mkdir -p "$out/lib" "$out/include" "$out/bin" "$out/obj"
  local f objs=()
  for f in "$src"/src/*.c; do
    case $(basename "$f") in lua.c|luac.c) continue;; esac
    $CC -O2 -DLUA_COMPAT_ALL -c "$f" -o "$out/obj/$(basename "${f%.c}").o"
    objs+=("$out/obj/$(basename "${f%.c}").o")
  done
  $HOST-ar rcs "$out/lib/liblua52.a" "${objs[@]}"
  $CC -O2 -DLUA_COMPAT_ALL -static "$src/src/luac.c" "$out/lib/liblua52.a" -o "$out/bin/luac.exe"
  cp "$src"/src/{lua.h,luaconf.h,lualib.h,lauxlib.h,lua.hpp} "$out/include/"
  rm -rf "$out/obj"; touch "$out/.done"; echo "$out"
}

build_fmt_spdlog() {
  local fsrc ssrc out
  fsrc=$(fetch_source fmtlib); ssrc=$(fetch_source spdlog)
  out="$CACHE/spdlog-$(basename "$ssrc" | sed 's/^spdlog-//')_fmt-$(basename "$fsrc" | sed 's/^fmtlib-//')-r2"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  log "building fmt and spdlog for $HOST"
  rm -rf "$out"; mkdir -p "$out/lib" "$out/include" "$out/obj"
  cp -r "$fsrc/include/fmt" "$out/include/"
  cp -r "$ssrc/include/spdlog" "$out/include/"
  local f
  for f in "$fsrc"/src/format.cc "$fsrc"/src/os.cc; do
    $CXX -O2 -std=c++17 -I"$out/include" -c "$f" -o "$out/obj/fmt_$(basename "${f%.cc}").o"
  done
  $HOST-ar rcs "$out/lib/libfmt.a" "$out"/obj/fmt_*.o
  for f in "$ssrc"/src/*.cpp; do
    [ "$(basename "$f")" = fmt.cpp ] && continue
    $CXX -O2 -std=c++17 -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL \
      -I"$out/include" -c "$f" -o "$out/obj/spdlog_$(basename "${f%.cpp}").o"
  done
  $HOST-ar rcs "$out/lib/libspdlog.a" "$out"/obj/spdlog_*.o
  rm -rf "$out/obj"; touch "$out/.done"; echo "$out"
}

main() {
  ensure_packages
  ensure_locale
  ensure_deb_src
  mkdir -p "$CACHE"
  local lua spd
  lua=$(build_lua)
  spd=$(build_fmt_spdlog)
  cat > "$CACHE/deps.cmake.tmp" <<CM
# written by tools/setup-deps.sh
set(QEL_LUA_ROOT "$lua")
set(QEL_SPDLOG_ROOT "$spd")
set(QEL_GTEST_SRC "/usr/src/googletest")
CM
  mv "$CACHE/deps.cmake.tmp" "$CACHE/deps.cmake"
  echo "$CACHE"
}
main "$@"
