-- Install script placeholder: the five install events only trace. The real install logic replaces
-- this file when it lands.
function QELSE_BeforeInit()
  Lua_Logout("QELSE_BeforeInit")
end

function QELSE_BeforeInstall()
  Lua_Logout("QELSE_BeforeInstall")
end

function QELSE_OnInstall()
  Lua_Logout("QELSE_OnInstall")
end

function QELSE_BeforeComplete()
  Lua_Logout("QELSE_BeforeComplete")
end

function QELSE_AfterComplete()
  Lua_Logout("QELSE_AfterComplete")
end
