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

# libcurl (source package curl): static, HTTP only, Schannel, built by tools/setup-deps.sh.
if(NOT QEL_CURL_ROOT)
  message(FATAL_ERROR "${QEL_DEPS_FILE} has no QEL_CURL_ROOT: run tools/setup-deps.sh again")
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
