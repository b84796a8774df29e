-- Temporary and unique names, special folders, environment expansion and module paths.
local T = require "testlib"

local exists = Lua_PathFileExists
local temp = Lua_ExpandEnv("%TEMP%")
local root = temp .. "\\qelhf_paths_" .. os.time() .. "_" .. math.random(1, 1e9)
T.eq(Lua_CreateDirectory(root), true)

-- Temporary files: a new empty file named from the prefix's first three characters.
do
  local first = Lua_GetTempFileName(root, "JsZip")
  T.truthy(first, "a name")
  T.eq(first:sub(1, #root + 1), root .. "\\", "in the folder")
  T.truthy(first:sub(#root + 2):match("^JsZ%x+%.tmp$"), "name " .. first)
  T.truthy(exists(first), "the file is created")
  local f = assert(io.open(first, "rb"))
  T.eq(f:read("*a"), "", "empty")
  f:close()
  local second = Lua_GetTempFileName(root, "JsZip")
  T.truthy(second and second ~= first, "a second call gives another name")

  local viaEnv = Lua_GetTempFileName("%TEMP%", "JsZip")
  T.eq(viaEnv:sub(1, #temp + 1), temp .. "\\", "the folder is expanded")
  os.remove(viaEnv)

  T.eq(Lua_GetTempFileName(root .. "\\missing", "JsZip"), nil, "a missing folder")
  T.eq(Lua_GetTempFileName("", "JsZip"), nil, "no folder")

  -- A free name derived from an existing file, as the scripts make before moving a file away.
  local unique = Lua_PathYetAnotherMakeUniqueName(first)
  T.truthy(unique ~= "" and unique ~= first, "another name: " .. unique)
  T.falsy(exists(unique), "not in use")
  T.eq(unique:sub(1, #root + 1), root .. "\\", "in the same folder")
  T.falsy(unique:find("(null)", 1, true), "a clean name: " .. unique)
  local stem, extension = first:match("^.*\\([^\\]-)(%.[^.\\]*)$")
  T.truthy(unique:match("\\" .. stem:gsub("%p", "%%%0") .. " %(%d+%)" .. extension:gsub("%p", "%%%0") .. "$"),
    "the file's name with a number: " .. unique)
  T.eq(Lua_MoveFile(first, unique), true, "usable as a move target")
  T.eq(Lua_PathYetAnotherMakeUniqueName(""), "")
  T.eq(Lua_PathYetAnotherMakeUniqueName(root .. "\\" .. string.rep("x", 300)), "", "too long")
end

-- Special folders into environment variables, then expansion.
do
  T.cases({
    { name = "DESKTOP", csidl = 16, expected = os.getenv("USERPROFILE") .. "\\Desktop" },
    { name = "APPDATA_USER", csidl = 26, expected = os.getenv("APPDATA") },
    { name = "APPDATA_ALLUSER", csidl = 35, expected = os.getenv("ProgramData") },
    { name = "COMMPROGRAMS", csidl = 23, expected = os.getenv("ProgramData") .. "\\Microsoft\\Windows\\Start Menu\\Programs" },
  }, function(c)
    T.eq(Lua_RegVarByCSIDL(c.name, c.csidl), true)
    T.eq(Lua_ExpandEnv("%" .. c.name .. "%"):lower(), c.expected:lower())
    T.eq(Lua_ExpandEnv("%" .. c.name .. "%\\QMZaVo.lnk"):lower(), (c.expected .. "\\QMZaVo.lnk"):lower())
  end)
  T.eq(Lua_RegVarByCSIDL("QEL_NO_FOLDER", 0x7777), false, "an unknown folder id")
  T.eq(Lua_ExpandEnv("%QEL_NO_FOLDER%"), "%QEL_NO_FOLDER%", "nothing was set")
  T.eq(Lua_RegVarByCSIDL("QEL_NUMERIC", "26"), true, "a numeric string id")
  T.eq(Lua_ExpandEnv("%QEL_NUMERIC%"), os.getenv("APPDATA"))
end

-- Expansion: unknown variables stay, the result must fit 260 units or it is empty.
do
  T.eq(Lua_ExpandEnv("%QEL_SURELY_UNSET%\\x"), "%QEL_SURELY_UNSET%\\x")
  T.eq(Lua_ExpandEnv(""), "")
  T.eq(Lua_ExpandEnv(), "")
  T.eq(Lua_ExpandEnv(42), "42")
  local fits = temp .. "\\" .. string.rep("a", 259 - #temp - 1)
  T.eq(#fits, 259)
  T.eq(Lua_ExpandEnv("%TEMP%\\" .. string.rep("a", 259 - #temp - 1)), fits, "259 units fit")
  T.eq(Lua_ExpandEnv("%TEMP%\\" .. string.rep("a", 260 - #temp - 1)), "", "260 units do not")

  -- A path argument that does not fit is not cut into a shorter path: nothing is created.
  local long = root .. "\\" .. string.rep("b", 300)
  local cut = long:sub(1, 259)
  T.eq(Lua_CreateDirectory(long), false)
  T.falsy(exists(cut), "no folder under the cut name")
  local f = assert(io.open(root .. "\\src.txt", "wb"))
  f:write("s")
  f:close()
  T.eq(Lua_CopyFile(root .. "\\src.txt", long), false)
  T.falsy(exists(cut), "no copy under the cut name")
end

-- Paths of modules and of the local application data.
do
  local own = Lua_GetModuleFileName()
  T.truthy(own:lower():match("\\qelscript%.exe$"), own)
  T.truthy(exists(own))
  T.truthy(Lua_GetModuleFileName("kernel32.dll"):lower():match("\\kernel32%.dll$"))
  T.eq(Lua_GetModuleFileName("qel_not_loaded.dll"), own, "a module that is not loaded")
  T.eq(Lua_GetModuleFileName(nil), own)
  T.eq(Lua_GetTempPath():lower(), os.getenv("LOCALAPPDATA"):lower())
end

-- Existence is checked on the path as written.
do
  T.eq(Lua_PathFileExists("%TEMP%"), false, "not expanded")
  T.eq(Lua_PathFileExists(temp), true)
  T.eq(Lua_PathFileExists(root .. "\\none"), false)
end

-- Deletion at the next start: a missing path is nothing to do.
T.eq(Lua_DeleteFileAfterReboot(root .. "\\none"), true)

Lua_DelFileRecursive(root)
T.falsy(exists(root), "clean-up")
T.done()
