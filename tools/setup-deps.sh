#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine and builds the
# third-party libraries for the 32-bit Windows target into a cache outside the work tree.
# Idempotent: with everything installed and a warm cache it finishes in seconds.
#
#   tools/setup-deps.sh            prints the cache folder on its last line
#
# QEL_DEPS_CACHE overrides the cache folder (default ~/.cache/qelinstaller-deps).
set -euo pipefail
shopt -s inherit_errexit  # a failing step inside $(...) stops the script too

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
  googletest locales librsvg2-bin qrencode fonts-dejavu-core xcompmgr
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

src_versions() { # the source versions apt knows of a source package, newest first
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -Vr -u
}

# fetch_source PKG -> prints the unpacked source folder inside the cache. The newest version that
# can be fetched is used: a mirror may list a security update before it serves the files.
fetch_source() {
  local pkg=$1 ver dir versions
  versions=$(src_versions "$pkg")
  if [ -z "$versions" ]; then ensure_deb_src; versions=$(src_versions "$pkg"); fi
  [ -n "$versions" ] || { log "no source package $pkg"; exit 1; }
  for ver in $versions; do
    dir="$CACHE/src/$pkg-${ver//:/_}"
    if [ ! -f "$dir/.unpacked" ]; then
      log "fetching source $pkg $ver"
      rm -rf "$dir" "$dir.tmp"; mkdir -p "$dir.tmp"
      if ! (cd "$dir.tmp" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1 \
              && dpkg-source -x --no-check ./*.dsc unpacked >/dev/null 2>&1); then
        rm -rf "$dir.tmp"
        log "source $pkg $ver cannot be fetched; trying an older version"
        continue
      fi
      mv "$dir.tmp/unpacked" "$dir"; rm -rf "$dir.tmp"
      touch "$dir/.unpacked"
    fi
    printf '%s\n' "$dir"
    return 0
  done
  log "no version of source package $pkg can be fetched"
  exit 1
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

# The LZMA SDK's C 7z decoder (source package 7zip, folder C) as a static library for the target,
# and for the extraction benchmark the SDK's reference extractor (C/Util/7z) and 7-Zip's console
# 7zr.exe, both built for Windows from the same source. Concurrent runs wait for each other; each
# build happens in a private folder that is renamed into place when complete.
build_lzma_sdk() {
  local src out ver
  src=$(fetch_source 7zip)
  ver=$(basename "$src" | sed 's/^7zip-//')
  out="$CACHE/lzmasdk-$ver-r2"
  if [ -f "$out/lib/.done" ] && { [ -f "$out/bin/.done" ] || [ -f "$out/bin.failed" ]; }; then
    echo "$out"; return
  fi
  mkdir -p "$out"
  (
    flock 9
    local tmp f objs=()
    if [ ! -f "$out/lib/.done" ]; then
      log "building the LZMA SDK 7z decoder for $HOST"
      tmp=$(mktemp -d "$out/lib.tmp.XXXXXX")
      mkdir -p "$tmp/include" "$tmp/obj"
      for f in 7zArcIn 7zBuf 7zCrc 7zCrcOpt 7zDec 7zFile 7zStream Bcj2 Bra Bra86 BraIA64 CpuArch Delta \
               Lzma2Dec LzmaDec; do
        $CC -O2 -DNDEBUG -DZ7_EXTRACT_ONLY -c "$src/C/$f.c" -o "$tmp/obj/$f.o"
      done
      $HOST-ar rcs "$tmp/liblzmadec.a" "$tmp"/obj/*.o
      cp "$src"/C/*.h "$tmp/include/"
      rm -rf "$tmp/obj"; touch "$tmp/.done"
      rm -rf "$out/lib"; mv "$tmp" "$out/lib"
    fi
    if [ ! -f "$out/bin/.done" ] && [ ! -f "$out/bin.failed" ]; then
      tmp=$(mktemp -d "$out/bin.tmp.XXXXXX")
      log "building the reference extractor (C/Util/7z) for $HOST"
      mkdir -p "$tmp/obj"
      for f in Util/7z/7zMain 7zAlloc 7zArcIn 7zBuf 7zBuf2 7zCrc 7zCrcOpt 7zDec 7zFile 7zStream Bcj2 Bra \
               Bra86 BraIA64 CpuArch Delta Lzma2Dec LzmaDec Ppmd7 Ppmd7Dec; do
        $CC -O2 -DNDEBUG -DZ7_PPMD_SUPPORT -DZ7_EXTRACT_ONLY -c "$src/C/$f.c" -o "$tmp/obj/$(basename "$f").o"
        objs+=("$tmp/obj/$(basename "$f").o")
      done
      $CC -static "${objs[@]}" -o "$tmp/7zdec.exe"
      log "building 7zr.exe for $HOST (about a minute, once)"
      mkdir -p "$tmp/src"; cp -a "$src/C" "$src/CPP" "$tmp/src/"
      if (cd "$tmp/src/CPP/7zip/Bundles/Alone7z" && make -j"$JOBS" -f makefile.gcc IS_MINGW=1 MSYSTEM=1 \
            CC="$CC" CXX="$CXX" RC="$HOST-windres -F pe-i386" >"$tmp/make.log" 2>&1); then
        cp "$tmp/src/CPP/7zip/Bundles/Alone7z/_o/7zr.exe" "$tmp/7zr.exe"
        rm -rf "$tmp/src" "$tmp/obj" "$tmp/make.log"; touch "$tmp/.done"
        rm -rf "$out/bin"; mv "$tmp" "$out/bin"
      else
        # Only the benchmark needs these; the build goes on without them (delete bin.failed to retry).
        log "7zr.exe could not be built (log: $tmp/make.log); the extraction benchmark is unavailable"
        touch "$out/bin.failed"
      fi
    fi
  ) 9>"$out/.lock"
  echo "$out"
}


# pugixml (source package pugixml): the one source file compiled for the target.
build_pugixml() {
  local src out
  src=$(fetch_source pugixml)
  out="$CACHE/pugixml-$(basename "$src" | sed 's/^pugixml-//')"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  log "building pugixml for $HOST"
  rm -rf "$out"; mkdir -p "$out/lib" "$out/include"
  $CXX -O2 -std=c++17 -c "$src/src/pugixml.cpp" -o "$out/lib/pugixml.o"
  $HOST-ar rcs "$out/lib/libpugixml.a" "$out/lib/pugixml.o"
  rm -f "$out/lib/pugixml.o"
  cp "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$out/include/"
  touch "$out/.done"; echo "$out"
}

# libwebp's decoder only (source package libwebp, unpacked with Debian's patches applied).
build_webp() {
  local src out tmp
  src=$(fetch_source libwebp)
  out="$CACHE/webpdec-$(basename "$src" | sed 's/^libwebp-//')"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  log "building the libwebp decoder for $HOST"
  rm -rf "$out"; mkdir -p "$out/lib" "$out/include/webp"
  tmp=$(mktemp -d "$CACHE/webp.tmp.XXXXXX")
  cp -a "$src/." "$tmp/"
  (cd "$tmp" && make -s -j"$JOBS" -f makefile.unix src/libwebpdecoder.a CC="$CC" AR="$HOST-ar" \
     EXTRA_FLAGS="-DWEBP_USE_THREAD -fvisibility=hidden" >/dev/null)
  cp "$tmp/src/libwebpdecoder.a" "$out/lib/"
  cp "$tmp"/src/webp/decode.h "$tmp"/src/webp/types.h "$out/include/webp/"
  rm -rf "$tmp"; touch "$out/.done"; echo "$out"
}

# libpng (source package libpng1.6, with Debian's patches applied) as a static library with the
# configuration the sources ship prebuilt; it links against the target's zlib.
build_png() {
  local src out tmp f objs=()
  src=$(fetch_source libpng1.6)
  out="$CACHE/png-$(basename "$src" | sed 's/^libpng1.6-//')"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  log "building libpng for $HOST"
  rm -rf "$out"; mkdir -p "$out/lib" "$out/include"
  tmp=$(mktemp -d "$CACHE/png.tmp.XXXXXX")
  cp "$src/scripts/pnglibconf.h.prebuilt" "$tmp/pnglibconf.h"
  for f in png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans \
           pngwio pngwrite pngwtran pngwutil; do
    $CC -O2 -I"$tmp" -c "$src/$f.c" -o "$tmp/$f.o"
    objs+=("$tmp/$f.o")
  done
  $HOST-ar rcs "$out/lib/libpng16.a" "${objs[@]}"
  cp "$src/png.h" "$src/pngconf.h" "$tmp/pnglibconf.h" "$out/include/"
  rm -rf "$tmp"; touch "$out/.done"; echo "$out"
}

# nanosvg's two headers, shipped inside the source package libsdl2-image.
fetch_nanosvg() {
  local src out
  src=$(fetch_source libsdl2-image)
  out="$CACHE/nanosvg-$(basename "$src" | sed 's/^libsdl2-image-//')"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  rm -rf "$out"; mkdir -p "$out/include"
  cp "$src/nanosvg.h" "$src/nanosvgrast.h" "$out/include/" || { log "nanosvg headers missing in $src"; exit 1; }
  touch "$out/.done"; echo "$out"
}

# libcurl (source package curl, with Debian's patches applied by dpkg-source) as a static library
# for the target: HTTP only, Schannel for https, no compression or other protocols, and no
# certificate paths of the build host baked in. Used by the product's statistics library and the
# installer. The system headers are told not to declare the Windows functions dllimport
# (DECLSPEC_IMPORT for crypt32/advapi32/ws2_32, _NO_KSECDD_IMPORT_ for the security interface), so
# every call goes through a linker stub: a program linked with delay-load import libraries then
# loads crypt32, bcrypt and secur32 on first use rather than at start.
build_curl() {
  local src out ver
  src=$(fetch_source curl)
  ver=$(basename "$src" | sed 's/^curl-//')
  out="$CACHE/curl-$ver-r2"
  [ -f "$out/.done" ] && { echo "$out"; return; }
  mkdir -p "$CACHE"
  (
    flock 9
    [ -f "$out/.done" ] && exit 0
    log "building libcurl for $HOST (about a minute, once)"
    local tmp
    tmp=$(mktemp -d "$CACHE/curl-build.XXXXXX")
    cmake -S "$src" -B "$tmp/build" -G Ninja \
      -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=i686 \
      -DCMAKE_C_COMPILER="$CC" -DCMAKE_RC_COMPILER="$HOST-windres" \
      -DCMAKE_C_FLAGS="-DDECLSPEC_IMPORT= -D_NO_KSECDD_IMPORT_" \
      -DCMAKE_FIND_ROOT_PATH=/usr/$HOST -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
      -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$tmp/install" \
      -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
      -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF \
      -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF \
      -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
      -DENABLE_UNICODE=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >"$tmp/configure.log" 2>&1 \
      || { log "libcurl configure failed (log: $tmp/configure.log)"; exit 1; }
    cmake --build "$tmp/build" -j "$JOBS" >"$tmp/build.log" 2>&1 \
      || { log "libcurl build failed (log: $tmp/build.log)"; exit 1; }
    cmake --install "$tmp/build" >/dev/null 2>&1
    rm -rf "$out"; mv "$tmp/install" "$out"; rm -rf "$tmp"
    touch "$out/.done"
  ) 9>"$CACHE/.curl.lock" || exit 1
  echo "$out"
}

main() {
  ensure_packages
  ensure_locale
  ensure_deb_src
  mkdir -p "$CACHE"
  local lua spd lzma curl
  lua=$(build_lua)
  spd=$(build_fmt_spdlog)
  lzma=$(build_lzma_sdk)
  local pugi webp png nsvg
  pugi=$(build_pugixml)
  webp=$(build_webp)
  png=$(build_png)
  nsvg=$(fetch_nanosvg)
  curl=$(build_curl)
  local tmp
  tmp=$(mktemp "$CACHE/deps.cmake.XXXXXX")
  cat > "$tmp" <<CM
# written by tools/setup-deps.sh
set(QEL_LUA_ROOT "$lua")
set(QEL_SPDLOG_ROOT "$spd")
set(QEL_GTEST_SRC "/usr/src/googletest")
set(QEL_LZMASDK_ROOT "$lzma")
set(QEL_LZMASDK_REF_EXTRACTOR "$lzma/bin/7zdec.exe")
set(QEL_7ZR_EXE "$lzma/bin/7zr.exe")
set(QEL_PUGIXML_ROOT "$pugi")
set(QEL_WEBP_ROOT "$webp")
set(QEL_PNG_ROOT "$png")
set(QEL_NANOSVG_ROOT "$nsvg")
set(QEL_CURL_ROOT "$curl")
CM
  mv "$tmp" "$CACHE/deps.cmake"
  echo "$CACHE"
}
main "$@"
