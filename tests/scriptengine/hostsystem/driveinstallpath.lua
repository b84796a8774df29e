-- Lua_GetDriverInstallPath() gives arg[1]; "default" stands for "%ProgramFiles%\" expanded.
local T = require "testlib"
local expected = arg[1]
if expected == "default" then expected = os.getenv("ProgramFiles") .. "\\" end
T.eq(Lua_GetDriverInstallPath(), expected, "install path")
print("ok")
