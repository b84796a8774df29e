-- The install script's way past a payload file that a running program holds: the create-error
-- callback moves the held file aside to a unique name in its own folder (possible while it is held,
-- the holder shares deletion), marks the moved file for deletion at the next restart and answers 0,
-- so the extraction creates the file again at its own path.
--   moveaside.lua <archive> <destination>
-- lockable.7z holds 1_first.txt, 2_locked.txt (the held one), 3_last.txt, in that order.
-- Prints "moved aside: <path>" for the caller, which checks the restart list.
local T = require "testlib"
local archive, dest = arg[1], arg[2]
local held = dest .. "\\2_locked.txt"

local calls, aside, renamed, scheduled = {}, nil, nil, nil
local function onError(path, code)
  calls[#calls + 1] = {path = path, code = code}
  if #calls > 1 then return 2 end  -- a second failure for the same file stops the extraction
  aside = Lua_PathYetAnotherMakeUniqueName(path)
  renamed = Lua_RenameFile(path, aside)
  scheduled = Lua_DeleteFileAfterReboot(aside)
  return 0
end
local written = {}
local ok = Lua_UnCompress7z(archive, dest, true, function(path) written[#written + 1] = path end, onError)

T.eq(#calls, 1, "create-error calls")
T.eq(calls[1].path, held, "path")
T.eq(calls[1].code, 32, "sharing violation")
T.eq(aside, dest .. "\\2_locked (2).txt", "unique name in the same folder")
T.eq(renamed, true, "the held file was moved aside")
T.eq(scheduled, true, "the moved file was marked for deletion at restart")
T.eq(ok, true, "result")
T.eq(T.read(held), "new 2_locked.txt\r\n", "the retry wrote the new file")
T.eq(T.read(aside), "old", "the held file's bytes moved with it")
T.eq(T.read(dest .. "\\1_first.txt"), "new 1_first.txt\r\n", "the entry before")
T.eq(T.read(dest .. "\\3_last.txt"), "new 3_last.txt\r\n", "the entry after")
T.eq(table.concat(written, "|"), table.concat({dest .. "\\1_first.txt", held, dest .. "\\3_last.txt"}, "|"),
     "per-file calls")
print("moved aside: " .. aside)
T.done()
