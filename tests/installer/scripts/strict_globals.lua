-- Install script that turns on "strict globals" as soon as it has run: reading a global that was
-- never set raises an error.
function QELSE_BeforeInit() Lua_Logout("event:QELSE_BeforeInit") end
setmetatable(_G, {
  __index = function(_, name) error("undeclared global " .. tostring(name), 2) end,
})
