-- QELSE_OnInstall fails inside a nested call.
local function unpack_payload()
  error("payload is damaged")
end
function QELSE_BeforeInit() Lua_Logout("event:QELSE_BeforeInit") end
function QELSE_BeforeInstall() Lua_Logout("event:QELSE_BeforeInstall") end
function QELSE_OnInstall()
  Lua_Logout("event:QELSE_OnInstall")
  unpack_payload()
end
function QELSE_BeforeComplete() Lua_Logout("event:QELSE_BeforeComplete") end
function QELSE_AfterComplete() Lua_Logout("event:QELSE_AfterComplete") end
