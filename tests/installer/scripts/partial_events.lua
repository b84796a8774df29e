-- Only some events exist; another event name holds a value that is not a function.
function QELSE_BeforeInit() Lua_Logout("event:QELSE_BeforeInit") end
QELSE_BeforeInstall = "not a function"
QELSE_OnInstall = { "a table" }
function QELSE_AfterComplete() Lua_Logout("event:QELSE_AfterComplete") end
