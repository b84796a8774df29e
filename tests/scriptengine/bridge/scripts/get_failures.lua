-- Failing lookups, each of which writes its trace line.
local lib = assert(GLibTab[arg[1]])
assert(lib.Get(nil, "Touch") == nil)
assert(lib:Get("NoSuchExport") == nil)
assert(GLibTab["qel_no_such_library.dll"] == nil)
