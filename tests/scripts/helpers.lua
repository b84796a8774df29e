-- The install script's helpers, run on the compiled chunks exactly as the installer loads them:
--   qelscript.exe helpers.lua GLOBAL_VAR.LUAC INSTSCRIPT.LUAC
local T = require "testlib"
dofile(arg[1])
dofile(arg[2])

T.eq(global_ss_install, false, "global_ss_install at load")
T.eq(global_ss_run, false, "global_ss_run at load")

T.cases({
  {text = "QMZaVo_4400_y", count = 3, pieces = {"QMZaVo", "4400", "y"}},
  {text = "QMZaVo", count = 1, pieces = {"QMZaVo"}},
  {text = "a__b", count = 3, pieces = {"a", "", "b"}},
  {text = "_", count = 2, pieces = {"", ""}},
}, function(case)
  local pieces, count = Split(case.text, "_")
  T.eq(count, case.count, "count")
  for i, piece in ipairs(case.pieces) do T.eq(pieces[i], piece, "piece " .. i) end
end)

T.eq(paht_remove_filename("C:\\Program Files\\Corvalt\\QMZaVo"), "C:\\Program Files\\Corvalt")
T.eq(paht_remove_filename("D:\\QMZaVo"), "D:\\")

-- The product-folder guard: what may be installed into and recursively deleted.
local profile = Lua_ExpandEnv("%USERPROFILE%")
T.cases({
  {path = "C:\\Program Files (x86)\\Corvalt\\QMZaVo", ok = true},
  {path = "C:\\Program Files\\Corvalt\\QMZaVo", ok = true},
  {path = "D:\\Apps\\QMZaVo", ok = true},
  {path = profile .. "\\Apps\\QMZaVo", ok = true},
  {path = "C:\\", ok = false},
  {path = "C:", ok = false},
  {path = "C:Apps", ok = false},
  {path = "Apps\\QMZaVo", ok = false},
  {path = "\\\\server\\share", ok = false},
  {path = "", ok = false},
  {path = nil, ok = false},
  {path = 7, ok = false},
  {path = Lua_ExpandEnv("%windir%"), ok = false},
  {path = Lua_ExpandEnv("%windir%") .. "\\", ok = false},
  {path = string.upper(Lua_ExpandEnv("%windir%")), ok = false},
  {path = Lua_ExpandEnv("%windir%") .. "\\system32", ok = false},
  {path = Lua_ExpandEnv("%ProgramFiles%"), ok = false},
  {path = "C:\\Program Files", ok = false},
  {path = profile, ok = false},
  {path = "C:\\users", ok = false},
  {path = Lua_ExpandEnv("%APPDATA%"), ok = false},
  {path = Lua_ExpandEnv("%LOCALAPPDATA%"), ok = false},
  {path = Lua_ExpandEnv("%TEMP%"), ok = false},
  {path = "C:\\Apps\\..\\windows", ok = false},
  {path = "C:\\Apps\\\"quoted\"", ok = false},
  {path = "C:\\Apps\\a|b", ok = false},
  {path = "C:\\Apps\\trailing.", ok = false},
  {path = "C:\\" .. string.rep("a", 210), ok = false},
}, function(case)
  local reason = RefusedProductFolder(case.path)
  T.eq(reason == nil, case.ok, "usable " .. tostring(case.path) .. " (" .. tostring(reason) .. ")")
end)
T.done()
