-- Calls one export as the install script does and prints what it answered.
-- arg[1]: func_helper.dll, arg[2]: export, arg[3..]: string arguments (as WString).
package.path = arg[0]:gsub("[^\\/]+$", "") .. "?.lua;" .. package.path
local H = require "helper"
local F = H.load(assert(arg[1]))
local args = {}
for i = 3, #arg do args[#args + 1] = H.W(arg[i]) end
local result = F[arg[2]](table.unpack(args))
print(tostring(result))
