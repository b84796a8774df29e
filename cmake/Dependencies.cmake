# Third-party libraries built for the target by tools/setup-deps.sh into its cache.
set(QEL_DEPS_FILE "$ENV{HOME}/.cache/qelinstaller-deps/deps.cmake" CACHE FILEPATH "deps.cmake written by tools/setup-deps.sh")
if(NOT EXISTS "${QEL_DEPS_FILE}")
  message(FATAL_ERROR "${QEL_DEPS_FILE} not found: run tools/setup-deps.sh first")
endif()
include("${QEL_DEPS_FILE}")

add_library(qel_lua STATIC IMPORTED GLOBAL)
set_target_properties(qel_lua PROPERTIES
  IMPORTED_LOCATION "${QEL_LUA_ROOT}/lib/liblua52.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_LUA_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS "LUA_COMPAT_ALL")
set(QEL_LUAC_EXE "${QEL_LUA_ROOT}/bin/luac.exe")

add_library(qel_fmt STATIC IMPORTED GLOBAL)
set_target_properties(qel_fmt PROPERTIES
  IMPORTED_LOCATION "${QEL_SPDLOG_ROOT}/lib/libfmt.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_SPDLOG_ROOT}/include")
add_library(qel_spdlog STATIC IMPORTED GLOBAL)
set_target_properties(qel_spdlog PROPERTIES
  IMPORTED_LOCATION "${QEL_SPDLOG_ROOT}/lib/libspdlog.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_SPDLOG_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS "SPDLOG_COMPILED_LIB;SPDLOG_FMT_EXTERNAL"
  INTERFACE_LINK_LIBRARIES qel_fmt)

# The LZMA SDK's C 7z decoder (source package 7zip), built by tools/setup-deps.sh.
if(NOT QEL_LZMASDK_ROOT)
  message(FATAL_ERROR "${QEL_DEPS_FILE} has no QEL_LZMASDK_ROOT: run tools/setup-deps.sh again")
endif()
add_library(qel_lzmadec STATIC IMPORTED GLOBAL)
set_target_properties(qel_lzmadec PROPERTIES
  IMPORTED_LOCATION "${QEL_LZMASDK_ROOT}/lib/liblzmadec.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_LZMASDK_ROOT}/lib/include")

# The user-interface framework's libraries: pugixml (layouts), libpng and libwebp's decoder (raster
# images), nanosvg's headers (SVG artwork) and zlib from the mingw-w64 package (the skin archive's
# deflate members, and libpng's).
# deps.cmake is shared by every checkout using the cache; when one written by an older set-up
# lacks these entries, look for the cache folders themselves.
get_filename_component(_qel_deps_cache "${QEL_DEPS_FILE}" DIRECTORY)
foreach(_dep PUGIXML:pugixml WEBP:webpdec PNG:png NANOSVG:nanosvg)
  string(REPLACE ":" ";" _pair "${_dep}")
  list(GET _pair 0 _var)
  list(GET _pair 1 _dir)
  if(NOT QEL_${_var}_ROOT)
    file(GLOB _found LIST_DIRECTORIES true "${_qel_deps_cache}/${_dir}-*")
    list(SORT _found)
    list(POP_BACK _found QEL_${_var}_ROOT)
  endif()
  if(NOT QEL_${_var}_ROOT OR NOT EXISTS "${QEL_${_var}_ROOT}/.done")
    message(FATAL_ERROR "${_dir} is not in the dependency cache: run tools/setup-deps.sh again")
  endif()
endforeach()
add_library(qel_pugixml STATIC IMPORTED GLOBAL)
set_target_properties(qel_pugixml PROPERTIES
  IMPORTED_LOCATION "${QEL_PUGIXML_ROOT}/lib/libpugixml.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_PUGIXML_ROOT}/include")
add_library(qel_webpdecoder STATIC IMPORTED GLOBAL)
set_target_properties(qel_webpdecoder PROPERTIES
  IMPORTED_LOCATION "${QEL_WEBP_ROOT}/lib/libwebpdecoder.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_WEBP_ROOT}/include")
add_library(qel_nanosvg INTERFACE IMPORTED GLOBAL)
set_target_properties(qel_nanosvg PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_NANOSVG_ROOT}/include")
# -static (set by the toolchain) makes the linker take libz.a rather than the import library.
find_library(QEL_ZLIB_LIBRARY NAMES libz.a z REQUIRED)
find_path(QEL_ZLIB_INCLUDE zlib.h REQUIRED)
add_library(qel_zlib STATIC IMPORTED GLOBAL)
set_target_properties(qel_zlib PROPERTIES
  IMPORTED_LOCATION "${QEL_ZLIB_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_ZLIB_INCLUDE}")
add_library(qel_png STATIC IMPORTED GLOBAL)
set_target_properties(qel_png PROPERTIES
  IMPORTED_LOCATION "${QEL_PNG_ROOT}/lib/libpng16.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_PNG_ROOT}/include"
  INTERFACE_LINK_LIBRARIES qel_zlib)

# libcurl (source package curl): static, HTTP only, Schannel, built by tools/setup-deps.sh without
# dllimport declarations (revision r2), which the delay-loaded crypt32/bcrypt/secur32 need. A
# deps.cmake written by an older checkout's set-up names an earlier build: take this revision's
# folder from the cache instead.
set(_qel_curl_revision r2)
if(NOT QEL_CURL_ROOT MATCHES "-${_qel_curl_revision}$")
  file(GLOB _found LIST_DIRECTORIES true "${_qel_deps_cache}/curl-*-${_qel_curl_revision}")
  list(SORT _found)
  list(POP_BACK _found QEL_CURL_ROOT)
endif()
if(NOT QEL_CURL_ROOT OR NOT EXISTS "${QEL_CURL_ROOT}/.done")
  message(FATAL_ERROR "libcurl (${_qel_curl_revision}) is not in the dependency cache: run tools/setup-deps.sh again")
endif()
add_library(qel_curl STATIC IMPORTED GLOBAL)
set_target_properties(qel_curl PROPERTIES
  IMPORTED_LOCATION "${QEL_CURL_ROOT}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QEL_CURL_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS "CURL_STATICLIB"
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32")

# qel_digest_header(OUTPUT header SYMBOL name TARGET target)
# A header with the SHA-256 digest of the file the target builds, regenerated when it changes.
function(qel_digest_header)
  cmake_parse_arguments(ARG "" "OUTPUT;SYMBOL;TARGET" "" ${ARGN})
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:${ARG_TARGET}> -DOUTPUT=${ARG_OUTPUT}
            -DSYMBOL=${ARG_SYMBOL} -P ${CMAKE_SOURCE_DIR}/cmake/DigestHeader.cmake
    DEPENDS ${ARG_TARGET} $<TARGET_FILE:${ARG_TARGET}> ${CMAKE_SOURCE_DIR}/cmake/DigestHeader.cmake
    COMMENT "Digest of ${ARG_TARGET}"
    VERBATIM)
endfunction()
