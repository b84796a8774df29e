-- Creating, copying, moving, renaming and deleting files and folder trees.
local T = require "testlib"

local name = "qelhf_" .. os.time() .. "_" .. math.random(1, 1e9)
local rootEnv = "%TEMP%\\" .. name
local root = Lua_ExpandEnv(rootEnv)
T.truthy(root ~= rootEnv and root:find(name, 1, true), "the root folder's name is expanded")

local exists = Lua_PathFileExists
local write = T.write
local read = T.read
local function results(...) return select("#", ...), ... end
local function readOnly(path) os.execute('attrib +r "' .. path .. '" >NUL 2>NUL') end

-- Creating folders: missing parents are made; an existing folder is fine.
T.eq(Lua_CreateDirectory(rootEnv), true, "created through an environment variable")
T.truthy(exists(root), "root exists")
do
  local deep = root .. "\\create\\a\\b\\c"
  T.falsy(exists(root .. "\\create"))
  T.eq(Lua_CreateDirectory(deep), true, "three missing levels")
  T.truthy(exists(deep), "deepest folder")
  T.eq(Lua_CreateDirectory(deep), true, "an existing folder")
  write(root .. "\\create\\file.txt", "f")
  T.eq(Lua_CreateDirectory(root .. "\\create\\file.txt\\below"), false, "below a file")
  T.eq(Lua_CreateDirectory(""), false, "empty path")
end

-- Copy and move of files and folders.
do
  local src = root .. "\\src"
  Lua_CreateDirectory(src .. "\\inner")
  write(src .. "\\one.txt", "one")
  write(src .. "\\inner\\two.txt", "two")

  T.eq(Lua_CopyFile(src .. "\\one.txt", root .. "\\copies\\new\\one.txt"), true, "file into missing folders")
  T.eq(read(root .. "\\copies\\new\\one.txt"), "one")
  T.eq(read(src .. "\\one.txt"), "one", "the source stays")

  write(root .. "\\copies\\over.txt", "old")
  T.eq(Lua_CopyFile(src .. "\\one.txt", root .. "\\copies\\over.txt"), true, "over an existing file")
  T.eq(read(root .. "\\copies\\over.txt"), "one", "replaced without asking")

  T.eq(Lua_CopyFile(src, root .. "\\tree_copy"), true, "folder tree")
  T.eq(read(root .. "\\tree_copy\\inner\\two.txt"), "two")

  T.eq(Lua_CopyFile(root .. "\\nothing.txt", root .. "\\copies\\nothing.txt"), false, "missing source")
  T.falsy(exists(root .. "\\copies\\nothing.txt"), "no target for a missing source")
  write(root .. "\\copies\\kept.txt", "kept")
  T.eq(Lua_CopyFile(root .. "\\nothing.txt", root .. "\\copies\\kept.txt"), false)
  T.eq(read(root .. "\\copies\\kept.txt"), "kept", "target untouched")

  -- (Wine's shell creates missing target folders for copies only, so the move goes into an
  -- existing folder.)
  Lua_CreateDirectory(root .. "\\moved")
  T.eq(Lua_MoveFile(root .. "\\copies\\new\\one.txt", root .. "\\moved\\one.txt"), true, "file")
  T.falsy(exists(root .. "\\copies\\new\\one.txt"), "moved away")
  T.eq(read(root .. "\\moved\\one.txt"), "one")
  T.eq(Lua_MoveFile(root .. "\\tree_copy", root .. "\\tree_moved"), true, "folder tree")
  T.falsy(exists(root .. "\\tree_copy"))
  T.eq(read(root .. "\\tree_moved\\inner\\two.txt"), "two")
  T.eq(Lua_MoveFile(root .. "\\tree_copy", root .. "\\again"), false, "missing source")
end

-- Rename: an existing target is replaced; a missing source changes nothing.
do
  local dir = root .. "\\rename"
  Lua_CreateDirectory(dir)
  write(dir .. "\\new.txt", "new")
  write(dir .. "\\old.txt", "old")
  T.eq(Lua_RenameFile(dir .. "\\new.txt", dir .. "\\old.txt"), true, "onto an existing file")
  T.eq(read(dir .. "\\old.txt"), "new", "replaced")
  T.falsy(exists(dir .. "\\new.txt"))
  T.eq(Lua_RenameFile(dir .. "\\new.txt", dir .. "\\old.txt"), false, "missing source")
  T.eq(read(dir .. "\\old.txt"), "new", "target untouched")
  Lua_CreateDirectory(dir .. "\\folder")
  T.eq(Lua_RenameFile(dir .. "\\folder", dir .. "\\folder2"), true, "a folder")
  T.truthy(exists(dir .. "\\folder2"))
  T.eq(Lua_RenameFile(dir .. "\\old.txt", ""), false, "empty target")
  T.truthy(exists(dir .. "\\old.txt"))
end

-- Deletion through the shell: files, trees, missing paths.
do
  local dir = root .. "\\shell"
  Lua_CreateDirectory(dir .. "\\tree\\sub")
  write(dir .. "\\tree\\sub\\f.txt", "f")
  write(dir .. "\\file.txt", "f")
  T.cases({
    { name = "file", fn = Lua_DeleteFileEx, path = dir .. "\\file.txt" },
    { name = "tree", fn = Lua_DeleteFileEx, path = dir .. "\\tree" },
    { name = "missing (quiet)", fn = Lua_DeleteFileEx, path = dir .. "\\none" },
    { name = "missing (asking)", fn = Lua_DeleteFile, path = dir .. "\\none" },
  }, function(c)
    T.eq(c.fn(c.path), true)
    T.falsy(exists(c.path))
  end)
end

-- Recursive deletion: results, read-only files, nested and empty folders.
do
  local dir = root .. "\\recursive"
  Lua_CreateDirectory(dir .. "\\tree\\a\\b")
  Lua_CreateDirectory(dir .. "\\tree\\empty")
  write(dir .. "\\tree\\top.txt", "t")
  write(dir .. "\\tree\\a\\ro.txt", "r")
  write(dir .. "\\tree\\a\\b\\ro2.txt", "r")
  readOnly(dir .. "\\tree\\a\\ro.txt")
  readOnly(dir .. "\\tree\\a\\b\\ro2.txt")
  T.falsy(os.remove(dir .. "\\tree\\a\\ro.txt"), "the fixture's file is read-only")

  local n = results(Lua_DelFileRecursive(dir .. "\\tree"))
  T.eq(n, 0, "no result after a deletion")
  T.falsy(exists(dir .. "\\tree"), "tree with read-only files is gone")

  local count, value = results(Lua_DelFileRecursive(dir .. "\\tree"))
  T.eq(count, 1, "one result for a missing path")
  T.eq(value, true)

  write(dir .. "\\single.txt", "s")
  T.eq(results(Lua_DelFileRecursive(dir .. "\\single.txt")), 0, "a single file")
  T.falsy(exists(dir .. "\\single.txt"))

  Lua_CreateDirectory(dir .. "\\tree2\\x")
  write(dir .. "\\tree2\\x\\f.txt", "f")
  readOnly(dir .. "\\tree2\\x\\f.txt")
  local calls = 0
  T.eq(results(Lua_DelFileRecursiveEx(dir .. "\\tree2", function() calls = calls + 1 end)), 0)
  T.falsy(exists(dir .. "\\tree2"))
  T.eq(calls, 0, "nothing failed, nothing reported")

  -- Only a function: it is the callback and the path is empty.
  local n2, v2 = results(Lua_DelFileRecursiveEx(function() calls = calls + 1 end))
  T.eq(n2, 1)
  T.eq(v2, true)
  T.eq(calls, 0)

  -- The callback must be the last argument.
  Lua_CreateDirectory(dir .. "\\tree3")
  T.eq(results(Lua_DelFileRecursiveEx(dir .. "\\tree3", function() end, 1)), 0)
  T.falsy(exists(dir .. "\\tree3"))
end

T.eq(results(Lua_DelFileRecursive(root)), 0)
T.falsy(exists(root), "clean-up")
T.done()
