# cmake -DSOURCE=in.lua -DOUTPUT=out.lua -P LuaInclude.cmake
# Replaces every line "--@include name.lua" of SOURCE by the file of that name beside it.
file(READ "${SOURCE}" text)
get_filename_component(dir "${SOURCE}" DIRECTORY)
string(REGEX MATCHALL "--@include [^\n]+" includes "${text}")
foreach(line IN LISTS includes)
  string(REGEX REPLACE "^--@include " "" name "${line}")
  string(STRIP "${name}" name)
  file(READ "${dir}/${name}" included)
  string(REPLACE "${line}" "${included}" text "${text}")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
