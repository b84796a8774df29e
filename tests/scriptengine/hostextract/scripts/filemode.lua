-- File mode of Lua_UnCompress7z: a 7z file on disk, read unchanged.
--   filemode.lua <archives folder>
local T = require "testlib"
local archives = arg[1]

local read = T.read

local dest = T.tempdir("filemode")
T.eq(Lua_UnCompress7z(archives .. "\\layout.7z", dest, true), true, "layout")
T.eq(read(dest .. "\\a\\b\\c.txt"), "nested without folder entries\r\n", "nested file")
T.eq(read(dest .. "\\empty.bin"), "", "empty file")
T.eq(read(dest .. "\\link"), "a/b/c.txt", "a link entry is a plain file with its stored bytes")

-- Environment variables in the source path are expanded.
local temp = os.getenv("TEMP")
local copy = T.tempdir("filemode")
local f = assert(io.open(copy .. "\\copy.7z", "wb"))
f:write(read(archives .. "\\method_bcj2.7z"))
f:close()
dest = T.tempdir("filemode")
T.eq(Lua_UnCompress7z("%TEMP%" .. copy:sub(#temp + 1) .. "\\copy.7z", dest, true), true, "expanded source")
T.eq(#read(dest .. "\\code.bin"), 120000, "expanded source content")

-- Failures: false, and nothing of the failing archive in the destination.
T.cases({
  {name = "missing file", file = "no_such.7z"},
  {name = "truncated", file = "damaged_truncated.7z"},
  {name = "flipped byte in packed data", file = "damaged_data.7z"},
  {name = "flipped byte in the header", file = "damaged_header.7z"},
  {name = "not an archive", file = "damaged_notarchive.7z"},
  {name = "unsupported method", file = "method_ppmd.7z"},
}, function(case)
  local d = T.tempdir("filemode")
  T.eq(Lua_UnCompress7z(archives .. "\\" .. case.file, d, true), false, "result")
  T.eq(read(d .. "\\2_second.bin"), nil, "nothing of the damaged part written")
  T.eq(read(d .. "\\text.txt"), nil, "nothing of the unsupported block written")
end)

-- A crafted entry named "../escape.txt": the entry before it stays, nothing lands beside the destination.
local parent = T.tempdir("unsafe")
os.execute('mkdir "' .. parent .. '\\dest" >NUL 2>NUL')
T.eq(Lua_UnCompress7z(archives .. "\\unsafe_0.7z", parent .. "\\dest", true), false, "unsafe name")
T.eq(read(parent .. "\\dest\\1_first.txt"), "first\r\n", "earlier entry")
T.eq(read(parent .. "\\escape.txt"), nil, "nothing outside")
T.eq(read(parent .. "\\dest\\3_last.txt"), nil, "nothing after")
T.done()
