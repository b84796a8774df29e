# Only the system's known DLLs (loaded from the system folder whatever the search order) are
# imported when the process starts. Every other system library is delay-loaded: it is loaded on the
# first call, after the entry has restricted the DLL search to the system folder, so that a library
# of the same name planted beside the program is never loaded.
#
# The delay-load import libraries carry the system libraries' own names in a folder searched before
# the toolchain's, so every target's "shell32", "ole32", ... links them. Calls reach the delay-load
# thunks only when the headers declare the functions without dllimport (DECLSPEC_IMPORT empty).
set(QEL_DELAYLOAD_LIBS shell32 shlwapi ole32 oleaut32 gdiplus psapi comdlg32 winspool version)
set(QEL_DELAYLOAD_DIR ${CMAKE_BINARY_DIR}/delayload)
foreach(lib IN LISTS QEL_DELAYLOAD_LIBS)
  if(NOT EXISTS ${QEL_DELAYLOAD_DIR}/lib${lib}.a)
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
# filled. The linker marks such a function as an absolute symbol at 0.
function(qel_check_delayload target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/check-delayload.sh ${QEL_TARGET_TRIPLE} $<TARGET_FILE:${target}> ${QEL_DELAYLOAD_DIR}
    VERBATIM)
endfunction()
