# Fails the build when a compiled chunk is not a 32-bit Lua 5.2 chunk.
file(READ "${FILE}" head LIMIT 12 HEX)
if(NOT head STREQUAL "1b4c75615200010404040800")
  message(FATAL_ERROR "${FILE}: not a 32-bit Lua 5.2 chunk (header ${head})")
endif()
