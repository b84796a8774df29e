-- The engine opens the ten standard libraries, each required and stored as a global.
local T = require "testlib"
for _, name in ipairs({ "_G", "package", "coroutine", "table", "io", "os", "string", "bit32", "math", "debug" }) do
  T.truthy(package.loaded[name], "package.loaded." .. name)
  T.eq(_G[name], package.loaded[name], "global " .. name)
end
T.eq(type(package.preload), "table", "preload table")
T.eq(next(package.preload), nil, "preload is empty")
T.eq(type(Lua_Logout), "function", "Lua_Logout")
T.done()
