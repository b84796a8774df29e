-- The uninstall script's process loops give up on a process that does not end:
--   qelscript.exe uninstall_loops.lua GLOBAL_VAR.LUAC UNINSTSCRIPT.LUAC
-- The host functions that find and end processes are replaced by ones that see a process which
-- never goes away; no install folder is known, so nothing is deleted.
local T = require "testlib"
dofile(arg[1])
dofile(arg[2])

local kills = 0
Lua_GetProcessId = function(name)
  if name == "QMZaVo.exe" then return 4242 end
  return -1
end
Lua_TaskKill = function(pid, class)
  T.eq(pid, 4242, "pid ended")
  T.eq(class, nil, "no window step")
  kills = kills + 1
  return true
end
local traced = {}
local trace = Lua_Logout
Lua_Logout = function(text)
  traced[#traced + 1] = text
  trace(text)
end

T.eq(QELSE_OnUninstall(), true, "doUninstall result")
T.eq(kills, 20, "attempts on the process that stays")
local gave_up = 0
for _, line in ipairs(traced) do
  if line == "gave up ending QMZaVo.exe (pid 4242) after 20 attempts" then gave_up = gave_up + 1 end
end
T.eq(gave_up, 1, "the give-up trace")
T.done()
