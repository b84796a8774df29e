-- Registry host functions against the real registry of the test prefix. The prefix is 64-bit and
-- the runner a 32-bit program, so HKLM\SOFTWARE is the 32-bit view; Wine's own reg tool tells
-- which view received the values.
local T = require "testlib"

local function reg(args)
  local pipe = assert(io.popen("reg " .. args .. " 2>&1"))
  local text = pipe:read("*a")
  local ok, _, code = pipe:close()
  return text, code
end

-- The line of one value as "reg query" prints it: name, type and data, or nil.
local function regValue(key, name, view)
  local text, code = reg('query "' .. key .. '" /v "' .. name .. '" /reg:' .. view)
  if code ~= 0 then return nil end
  for line in text:gmatch("[^\r\n]+") do
    local n, t, d = line:match("^%s+(.-)%s%s%s%s(REG_%S+)%s%s%s%s(.*)$")
    if n == name then return t, d end
    if n == nil then
      local n2, t2 = line:match("^%s+(.-)%s%s%s%s(REG_%S+)%s*$")
      if n2 == name then return t2, "" end
    end
  end
  return nil
end

local function keyExists(key, view)
  local _, code = reg('query "' .. key .. '" /reg:' .. view)
  return code == 0
end

local LM = "SOFTWARE\\QelHostRegTest"
local CU = "Software\\QelHostRegTest"
reg('delete "HKLM\\' .. LM .. '" /f /reg:32')
reg('delete "HKLM\\' .. LM .. '" /f /reg:64')
reg('delete "HKCU\\' .. CU .. '" /f')

local programFiles = os.getenv("ProgramFiles")
T.truthy(programFiles and #programFiles > 0, "%ProgramFiles%")

-- Writing: each type as stored, read back by the host function and by reg in the 32-bit view.
T.cases({
  { name = "REG_SZ expanded", type = "REG_SZ", data = "%ProgramFiles%\\Corvalt", query = programFiles .. "\\Corvalt",
    regType = "REG_SZ", regData = programFiles .. "\\Corvalt" },
  { name = "REG_EXPAND_SZ kept, stored as REG_SZ", type = "REG_EXPAND_SZ", data = "%ProgramFiles%\\Corvalt",
    query = "%ProgramFiles%\\Corvalt", regType = "REG_SZ", regData = "%ProgramFiles%\\Corvalt" },
  { name = "REG_SZ UTF-8 text", type = "REG_SZ", data = "QumoZaVo \228\184\128\195\169", query = "QumoZaVo \228\184\128\195\169",
    regType = "REG_SZ" },
  { name = "REG_SZ empty", type = "REG_SZ", data = "", query = "", regType = "REG_SZ", regData = "" },
  { name = "REG_DWORD from a string", type = "REG_DWORD", data = "1", query = 1, regType = "REG_DWORD", regData = "0x1" },
  { name = "REG_DWORD 0xFFFFFFFF", type = "REG_DWORD", data = 4294967295, query = 4294967295,
    regType = "REG_DWORD", regData = "0xffffffff" },
  { name = "REG_DWORD -1 wraps", type = "REG_DWORD", data = -1, query = 4294967295, regType = "REG_DWORD",
    regData = "0xffffffff" },
  { name = "REG_DWORD non-number", type = "REG_DWORD", data = {}, query = 0, regType = "REG_DWORD", regData = "0x0" },
  { name = "REG_BINARY odd digit count", type = "REG_BINARY", data = "0A0", query = nil, regType = "REG_BINARY",
    regData = "0A00" },
  { name = "REG_BINARY pairs", type = "REG_BINARY", data = "00ff7F10", query = nil, regType = "REG_BINARY",
    regData = "00FF7F10" },
  { name = "REG_BINARY bad pair repeats the byte before", type = "REG_BINARY", data = "41zz42", query = nil,
    regType = "REG_BINARY", regData = "414142" },
}, function(c)
  local value = "v_" .. c.name:gsub("%W", "_")
  T.eq(Lua_RegAdd("HKLM", LM, value, c.type, c.data, true), true, "RegAdd result")
  T.eq(Lua_RegQuery("HKLM", LM, value), c.query, "RegQuery")
  local t, d = regValue("HKLM\\" .. LM, value, 32)
  T.eq(t, c.regType, "type in the 32-bit view")
  if c.regData then T.eq(d, c.regData, "data in the 32-bit view") end
end)
T.falsy(keyExists("HKLM\\" .. LM, 64), "nothing in the 64-bit view")
T.truthy(keyExists("HKLM\\SOFTWARE\\Wow6432Node\\QelHostRegTest", 64), "the 32-bit view seen from 64 bits")

-- Type names are exact: other spellings write nothing, and still answer true.
for _, name in ipairs({ "reg_sz", "REG_MULTI_SZ", "REG_QWORD", "", "REG_SZ " }) do
  T.eq(Lua_RegAdd("HKCU", CU, "typed", name, "x", true), true, "RegAdd " .. name)
  T.eq(regValue("HKCU\\" .. CU, "typed", 32), nil, "nothing written for " .. name)
end

-- Overwrite: false keeps an existing value (whatever its type), writes a missing one.
T.eq(Lua_RegAdd("HKCU", CU, "kept", "REG_SZ", "first", false), true)
T.eq(Lua_RegAdd("HKCU", CU, "kept", "REG_SZ", "second", false), true)
T.eq(Lua_RegQuery("HKCU", CU, "kept"), "first", "overwrite false keeps the value")
T.eq(Lua_RegAdd("HKCU", CU, "kept", "REG_DWORD", 5), true, "absent overwrite counts as false")
T.eq(Lua_RegQuery("HKCU", CU, "kept"), "first")
T.eq(Lua_RegAdd("HKCU", CU, "kept", "REG_DWORD", 5, 1), true, "overwrite true (any true value)")
T.eq(Lua_RegQuery("HKCU", CU, "kept"), 5)

-- The 260-unit path buffer: 259 units fit, a longer expansion is stored empty, never cut.
local fits = "C:\\" .. string.rep("a", 256)
T.eq(#fits, 259)
Lua_RegAdd("HKCU", CU, "long", "REG_SZ", fits, true)
T.eq(Lua_RegQuery("HKCU", CU, "long"), fits, "259 units fit")
Lua_RegAdd("HKCU", CU, "long", "REG_SZ", fits .. "b", true)
T.eq(Lua_RegQuery("HKCU", CU, "long"), "", "260 units do not fit")
Lua_RegAdd("HKCU", CU, "long", "REG_SZ", "%ProgramFiles%\\" .. string.rep("c", 250), true)
T.eq(Lua_RegQuery("HKCU", CU, "long"), "", "an expansion past the buffer is stored empty")
local longText = string.rep("d", 5000)
Lua_RegAdd("HKCU", CU, "long", "REG_EXPAND_SZ", longText, true)
T.eq(Lua_RegQuery("HKCU", CU, "long"), longText, "unexpanded text has no such limit")

-- Reading values the functions do not write: REG_EXPAND_SZ as stored, other types nil.
-- (a variable that is not set: the command shell would expand a set one on the way)
reg('add "HKCU\\' .. CU .. '" /v expand /t REG_EXPAND_SZ /d "%QEL_UNSET_VARIABLE%\\x" /f')
reg('add "HKCU\\' .. CU .. '" /v multi /t REG_MULTI_SZ /d "a\\0b" /f')
reg('add "HKCU\\' .. CU .. '" /v qword /t REG_QWORD /d 7 /f')
T.eq(Lua_RegQuery("HKCU", CU, "expand"), "%QEL_UNSET_VARIABLE%\\x", "REG_EXPAND_SZ is returned as stored")
T.eq(Lua_RegQuery("HKCU", CU, "multi"), nil, "REG_MULTI_SZ")
T.eq(Lua_RegQuery("HKCU", CU, "qword"), nil, "REG_QWORD")
T.eq(Lua_RegQuery("HKCU", CU, "missing"), nil, "missing value")
T.eq(Lua_RegQuery("HKCU", CU .. "\\missing", "kept"), nil, "missing key")

-- Root names are exact.
for _, root in ipairs({ "hkcu", "HKEY_CURRENT_USER", "", "HKCU " }) do
  T.eq(Lua_RegQuery(root, CU, "kept"), nil, "RegQuery " .. root)
  T.eq(Lua_RegAdd(root, CU .. "\\byroot", "v", "REG_SZ", "x", true), true, "RegAdd " .. root)
  T.eq(Lua_RegDel(root, CU), true, "RegDel " .. root)
end
T.falsy(keyExists("HKCU\\" .. CU .. "\\byroot", 32), "no key under an unknown root name")
T.eq(Lua_RegQuery("HKCU", CU, "kept"), 5, "the key survived the unknown roots")

-- Deleting one value; an empty or nil name is the default value, not the key.
Lua_RegAdd("HKCU", CU .. "\\def", "", "REG_SZ", "default", true)
Lua_RegAdd("HKCU", CU .. "\\def", "other", "REG_SZ", "o", true)
T.eq(Lua_RegQuery("HKCU", CU .. "\\def", ""), "default")
T.eq(Lua_RegDel("HKCU", CU .. "\\def", nil), true)
T.eq(Lua_RegQuery("HKCU", CU .. "\\def", ""), nil, "default value deleted")
T.eq(Lua_RegQuery("HKCU", CU .. "\\def", "other"), "o", "the key and its other values stay")
T.eq(Lua_RegDel("HKCU", CU .. "\\def", "other"), true)
T.eq(Lua_RegQuery("HKCU", CU .. "\\def", "other"), nil)
T.truthy(keyExists("HKCU\\" .. CU .. "\\def", 32), "deleting values leaves the key")
T.eq(Lua_RegDel("HKCU", CU .. "\\nokey", "x"), true, "value of a missing key")

-- Deleting a key tree: every subkey goes, the parent and its siblings stay.
for _, sub in ipairs({ "\\tree\\a\\b\\c", "\\tree\\a\\d", "\\tree\\e", "\\sibling" }) do
  Lua_RegAdd("HKCU", CU .. sub, "v", "REG_DWORD", 1, true)
end
T.eq(Lua_RegDel("HKCU", CU .. "\\tree"), true)
T.falsy(keyExists("HKCU\\" .. CU .. "\\tree", 32), "the tree is gone")
T.truthy(keyExists("HKCU\\" .. CU .. "\\sibling", 32), "a sibling stays")
T.eq(Lua_RegQuery("HKCU", CU, "kept"), 5, "the parent stays")
T.eq(Lua_RegDel("HKCU", CU .. "\\tree"), true, "deleting it again")

-- The same in the 32-bit view of HKLM\SOFTWARE.
Lua_RegAdd("HKLM", LM .. "\\sub\\deeper", "v", "REG_SZ", "x", true)
T.eq(Lua_RegDel("HKLM", LM), true)
T.falsy(keyExists("HKLM\\" .. LM, 32), "HKLM tree gone from the 32-bit view")

-- A subkey that names no key deletes nothing (it would be the whole root).
T.eq(Lua_RegDel("HKCU", ""), true)
T.eq(Lua_RegDel("HKCU", "\\"), true)
T.eq(Lua_RegDel("HKCU", nil), true)
T.eq(Lua_RegQuery("HKCU", CU, "kept"), 5, "HKCU is untouched")

-- A zero character would cut the name where the registry reads it: "\0" would reach it as "", the
-- whole root, and "sub\0x" as "sub". Such names are refused.
Lua_RegAdd("HKCU", CU .. "\\zero", "v", "REG_SZ", "x", true)
for _, subkey in ipairs({ "\0", "\0Software", "\\\0", CU .. "\\zero\0tail" }) do
  T.eq(Lua_RegDel("HKCU", subkey), true, "RegDel with a zero")
end
T.eq(Lua_RegDel("HKCU", CU .. "\\zero\0tail", "v"), true)
T.eq(Lua_RegDel("HKCU", CU .. "\\zero", "v\0tail"), true)
T.eq(Lua_RegQuery("HKCU", CU, "kept"), 5, "HKCU is untouched")
T.eq(Lua_RegQuery("HKCU", CU .. "\\zero", "v"), "x", "the key and its value stay")

Lua_RegDel("HKCU", CU)
T.falsy(keyExists("HKCU\\" .. CU, 32))
T.done()
