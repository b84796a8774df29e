-- Calls one host function with arguments from the command line and checks its result.
--   call.lua <expected result> <function> [argument...]
-- Arguments: "s:text" a string, "n:12" a number, "true"/"false" booleans, "nil".
local T = require "testlib"
local expected, name = arg[1], arg[2]
local args, count = {}, 0
for i = 3, #arg do
  local a = arg[i]
  count = count + 1
  if a:sub(1, 2) == "s:" then args[count] = a:sub(3)
  elseif a:sub(1, 2) == "n:" then args[count] = tonumber(a:sub(3))
  elseif a == "true" then args[count] = true
  elseif a == "false" then args[count] = false
  elseif a ~= "nil" then error("bad argument " .. a) end
end
local fn = assert(_G[name], name)
T.eq(tostring(fn(table.unpack(args, 1, count))), expected, name)
