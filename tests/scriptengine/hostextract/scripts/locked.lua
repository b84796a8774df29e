-- A file held open without sharing by another process, answered by the create-error callback.
--   locked.lua <archive> <destination> <answer: 0 | 1 | 2 | none | nothing>
-- lockable.7z holds 1_first.txt, 2_locked.txt (the locked one), 3_last.txt, in that order.
local T = require "testlib"
local archive, dest, answer = arg[1], arg[2], arg[3]

local read = T.read

local calls = {}
local onError
if answer ~= "none" then
  onError = function(path, code)
    calls[#calls + 1] = {path = path, code = code}
    if answer == "nothing" then return end
    return tonumber(answer)
  end
end
local written = {}
local ok = Lua_UnCompress7z(archive, dest, true, function(path) written[#written + 1] = path end, onError)

local expectOk = answer == "1"
T.eq(ok, expectOk, "result")
T.eq(read(dest .. "\\1_first.txt"), "new 1_first.txt\r\n", "the entry before stays")
T.eq(read(dest .. "\\3_last.txt"), expectOk and "new 3_last.txt\r\n" or nil, "the entry after")
T.eq(written[1], dest .. "\\1_first.txt", "first per-file call")
T.eq(#written, expectOk and 2 or 1, "per-file calls (none for the locked file)")
T.eq(#calls, answer == "none" and 0 or 1, "create-error calls")
if calls[1] then
  T.eq(calls[1].path, dest .. "\\2_locked.txt", "path")
  T.eq(calls[1].code, 32, "sharing violation")
end
print("ok")
