-- Install script for the installer's run tests: every event says that it ran.
function QELSE_BeforeInit()
  Lua_Logout("event:QELSE_BeforeInit")
  if global_request_silent then global_ss_install = true end
end
function QELSE_BeforeInstall()
  Lua_Logout("event:QELSE_BeforeInstall")
  Lua_Logout("InstallPath=[" .. tostring(InstallPath) .. "] type=" .. type(InstallPath))
  Lua_Logout("global_ss_install=" .. tostring(global_ss_install))
end
function QELSE_OnInstall() Lua_Logout("event:QELSE_OnInstall") end
function QELSE_BeforeComplete() Lua_Logout("event:QELSE_BeforeComplete") end
function QELSE_AfterComplete() Lua_Logout("event:QELSE_AfterComplete") end
