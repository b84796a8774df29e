# qel_compile_lua(OUTPUT out.luac SOURCE in.lua): stripped 32-bit chunk made by the Windows luac
# built from the same Lua source, run under Wine. A 64-bit host luac writes chunks that the
# 32-bit loader rejects.
function(qel_compile_lua)
  cmake_parse_arguments(ARG "" "OUTPUT;SOURCE" "" ${ARGN})
  get_filename_component(out_dir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${ARG_OUTPUT}"
    COMMAND ${QEL_WINE_RUN} "${QEL_LUAC_EXE}" -s -o "${ARG_OUTPUT}" "${ARG_SOURCE}"
    COMMAND ${CMAKE_COMMAND} -DFILE=${ARG_OUTPUT} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLuaChunk.cmake
    DEPENDS "${ARG_SOURCE}" "${QEL_LUAC_EXE}"
    COMMENT "luac (32-bit) ${ARG_SOURCE}"
    VERBATIM)
endfunction()
