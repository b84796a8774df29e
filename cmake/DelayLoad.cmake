# Only the system's known DLLs (loaded from the system folder whatever the search order) are
# imported when the process starts. Every other system library is delay-loaded: it is loaded on the
# first call, after the entry has restricted the DLL search to the system folder, so that a library
# of the same name planted beside the program is never loaded.
#
# The delay-load import libraries carry the system libraries' own names in a folder searched before
# the toolchain's, so every target's "shell32", "ole32", ... links them. Calls reach the delay-load
# thunks only when the headers declare the functions without dllimport (DECLSPEC_IMPORT empty).
#
# libcurl (built by tools/setup-deps.sh without dllimport declarations) reaches crypt32, bcrypt and
# secur32 the same way; ws2_32 is a known DLL and stays an ordinary import.
set(QEL_DELAYLOAD_LIBS shell32 shlwapi ole32 oleaut32 gdiplus psapi comdlg32 winspool version
  crypt32 bcrypt secur32)
set(QEL_DELAYLOAD_DIR ${CMAKE_BINARY_DIR}/delayload)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-delaylib.sh)
foreach(lib IN LISTS QEL_DELAYLOAD_LIBS)
  # Made again when the script that makes them has changed since.
  if(${CMAKE_SOURCE_DIR}/tools/make-delaylib.sh IS_NEWER_THAN ${QEL_DELAYLOAD_DIR}/lib${lib}.a)
    execute_process(
      COMMAND ${CMAKE_SOURCE_DIR}/tools/make-delaylib.sh ${QEL_TARGET_TRIPLE} /usr/${QEL_TARGET_TRIPLE}/lib ${lib} ${QEL_DELAYLOAD_DIR}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "delay-load library for ${lib} could not be made")
    endif()
  endif()
endforeach()
add_compile_definitions(DECLSPEC_IMPORT=)
add_link_options(-L${QEL_DELAYLOAD_DIR})

# qel_check_delayload(target): after linking, fails when a call of the program goes straight to
# the import address of a delay-loaded library (code compiled with dllimport): that slot is never
# filled. The linker marks such a function as an absolute symbol at 0. Also checks the imports.
function(qel_check_delayload target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check-delayload.sh ${QEL_TARGET_TRIPLE} $<TARGET_FILE:${target}> ${QEL_DELAYLOAD_DIR}
    VERBATIM)
  qel_check_imports(${target})
endfunction()

# qel_check_imports(target): after linking, fails when the program imports at start a library that
# is not a known DLL (tools/check-imports.sh). Works on stripped programs too.
function(qel_check_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check-imports.sh ${QEL_TARGET_TRIPLE} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
