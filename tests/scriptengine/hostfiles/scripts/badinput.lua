-- Arguments of the wrong type, missing, empty or very long: never a script error, never a crash,
-- and the results of a missing path.
local T = require "testlib"

local huge = string.rep("\228\189\160", 200000)  -- 600,000 bytes of a three-byte character
local long = "C:\\" .. string.rep("x", 5000)
local inputs = {
  { name = "nothing", args = {} },
  { name = "nil", args = { nil, nil }, n = 2 },
  { name = "empty", args = { "", "" } },
  { name = "table", args = { {}, {} } },
  { name = "boolean", args = { true, false } },
  { name = "function", args = { print, print } },
  { name = "number", args = { 12345, 0 }, relative = true },
  { name = "huge", args = { huge, huge } },
  { name = "long", args = { long, long } },
  { name = "unknown variable", args = { "%QEL_NOPE%\\x", "%QEL_NOPE%\\y" }, relative = true },
}

-- Expected results (false, true, nil, "string", "no result") for every input above; `relative`,
-- where given, for the relative paths, which the deletions refuse.
local functions = {
  { "Lua_CreateDirectory", false },
  { "Lua_CopyFile", false },
  { "Lua_MoveFile", false },
  { "Lua_RenameFile", false },
  { "Lua_DeleteFileEx", true, relative = false },
  { "Lua_DeleteFile", true, relative = false },
  { "Lua_DelFileRecursive", true, relative = "no result" },
  { "Lua_DelFileRecursiveEx", true, relative = "no result" },
  { "Lua_DeleteFileAfterReboot", true },
  { "Lua_PathFileExists", false },
  { "Lua_GetTempFileName", nil },
  { "Lua_PathYetAnotherMakeUniqueName", "string" },
  { "Lua_ExpandEnv", "string" },
  { "Lua_GetModuleFileName", "string" },
  { "Lua_GetTempPath", "string" },
  { "Lua_RegVarByCSIDL", "boolean" },
  { "Lua_CreateShortcut", false },
  { "Lua_RegSvr32", false },
  { "Lua_RegistDll", false },
}

for _, f in ipairs(functions) do
  local fname = f[1]
  local fn = _G[fname]
  T.eq(type(fn), "function", fname .. " is registered")
  for _, input in ipairs(inputs) do
    -- A number would name a link relative to the current directory, which the shell writes.
    if fname == "Lua_CreateShortcut" and input.name == "number" then goto continue end
    local expected = f[2]
    if input.relative and f.relative ~= nil then expected = f.relative end
    if expected == "no result" then expected = nil end
    local what = fname .. " with " .. input.name
    local packed = table.pack(pcall(fn, table.unpack(input.args, 1, input.n or #input.args)))
    T.truthy(packed[1], what .. " raised " .. tostring(packed[2]))
    local result = packed[2]
    if expected == "string" or expected == "boolean" then
      T.eq(type(result), expected, what)
    else
      T.eq(result, expected, what)
    end
    ::continue::
  end
end

-- Things that must not have come into being from empty or cut paths.
T.falsy(Lua_PathFileExists("%QEL_NOPE%"), "no folder named after an unknown variable")
T.done()
