-- Resource mode of Lua_UnCompress7z and Lua_ExtractResource, in the test runner that carries the
-- test payload as "_7Z" "APP.7Z" and as "_7Z" 12, and a "LUA" resource "PROBE".
--   payload.lua <payload archive in its true byte order> <file stored as PROBE>
local T = require "testlib"
local archivePath, probePath = arg[1], arg[2]

local read = T.read

local archive = assert(read(archivePath), "payload archive")
T.eq(archive:sub(1, 6), "7z\xBC\xAF\x27\x1C", "the archive's signature")

-- Lua_ExtractResource: "_7Z" comes out as a 7z archive, every other type byte for byte.
local out = T.tempdir("resources")
T.eq(Lua_ExtractResource("_7Z", "APP.7Z", out .. "\\app.7z"), true, "payload written")
T.eq(read(out .. "\\app.7z"), archive, "payload bytes")
T.eq(Lua_ExtractResource("_7Z", 12, out .. "\\id12.7z"), true, "payload by id")
T.eq(read(out .. "\\id12.7z"), archive, "payload by id bytes")
local f = assert(io.open(out .. "\\probe.bin", "wb"))
f:write(string.rep("an existing longer file ", 1000))
f:close()
T.eq(Lua_ExtractResource("LUA", "PROBE", out .. "\\probe.bin"), true, "LUA resource written")
T.eq(read(out .. "\\probe.bin"), read(probePath), "LUA resource bytes, replacing the existing file")
T.eq(Lua_ExtractResource("LUA", "NO_SUCH", out .. "\\none.bin"), false, "missing resource")
T.eq(read(out .. "\\none.bin"), nil, "nothing written for a missing resource")
T.eq(Lua_ExtractResource("LUA", "PROBE", out .. "\\no\\such\\folder\\probe.bin"), false, "missing folder")

-- Lua_UnCompress7z from the resource: which argument values select it, and which resource.
local expected = {
  ["a\\b\\c.txt"] = "nested without folder entries\r\n",
  ["empty.bin"] = "",
}
T.cases({
  {name = "name, any case", args = {"App.7z"}, n = 1},
  {name = "fromFile false", args = {"APP.7Z", false}, n = 2},
  {name = "fromFile 1 is not file mode", args = {"APP.7Z", 1}, n = 2},
  {name = "fromFile a string is not file mode", args = {"APP.7Z", "true"}, n = 2},
  {name = "numeric id", args = {12}, n = 1},
  {name = "string that reads as a number", args = {"12"}, n = 1},
  {name = "id cut to 16 bits", args = {65536 + 12}, n = 1},
  {name = "nil callbacks", args = {"APP.7Z", false, nil, nil}, n = 4},
  {name = "extra arguments are ignored", args = {"APP.7Z", nil, nil, nil, 5, 6}, n = 6},
}, function(case)
  local dest = T.tempdir("payload")
  local a = case.args
  T.eq(Lua_UnCompress7z(a[1], dest, table.unpack(a, 2, case.n)), true, "result")
  for name, content in pairs(expected) do T.eq(read(dest .. "\\" .. name), content, name) end
  T.eq(#read(dest .. "\\data.bin"), 100000, "data.bin")
end)

T.cases({
  {name = "unknown name", args = {"NO_SUCH.7Z"}},
  {name = "unknown id", args = {13}},
  {name = "fromFile true takes the source as a file path", args = {"APP.7Z", true}},
}, function(case)
  local dest = T.tempdir("payload")
  T.eq(Lua_UnCompress7z(case.args[1], dest, case.args[2]), false, "result")
  T.eq(read(dest .. "\\readme.txt"), nil, "nothing extracted")
end)

T.eq(Lua_UnCompress7z(), false, "no arguments")
T.eq(Lua_UnCompress7z("APP.7Z"), false, "no destination")

-- The per-file callback gets each regular file once, with its full path; folders give no call.
local dest = T.tempdir("payload")
local seen = {}
T.eq(Lua_UnCompress7z("APP.7Z", dest, false, function(path, extra)
  T.eq(extra, nil, "one argument")
  seen[#seen + 1] = path
end), true, "with a per-file callback")
local want = {}
for _, name in ipairs({"a\\b\\c.txt", "data.bin", "empty.bin", "readme.txt", "sub dir\\\xC3\xBCber \xE4\xB8\xAD.txt"}) do
  want[#want + 1] = dest .. "\\" .. name
end
table.sort(seen)
table.sort(want)
T.eq(table.concat(seen, "|"), table.concat(want, "|"), "per-file callback paths")

-- A destination given with a trailing separator and environment variables.
local temp = os.getenv("TEMP")
local named = T.tempdir("payload")
T.eq(named:sub(1, #temp), temp, "tempdir below TEMP")
T.eq(Lua_UnCompress7z("APP.7Z", "%TEMP%" .. named:sub(#temp + 1) .. "\\"), true, "expanded destination")
T.eq(read(named .. "\\a\\b\\c.txt"), expected["a\\b\\c.txt"], "expanded destination content")
T.done()
