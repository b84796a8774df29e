-- GLibTab, DllManager.Load and UnLoad, and exports of system libraries.
-- arg[1]: full path of qelbridgetest.dll.
local T = require "testlib"
local dllPath = assert(arg[1], "path of the test library")

-- The engine's libraries and tables.
for _, name in ipairs({ "AString", "WString", "RawBuffer", "DllManager" }) do
  T.eq(type(_G[name]), "table", name)
  T.eq(package.loaded[name], _G[name], name .. " is required under its name")
end
T.eq(type(GLibTab), "table")
T.eq(next(GLibTab), nil, "GLibTab starts empty")
T.eq(getmetatable(GLibTab), debug.getregistry().GlobalLibTableMetaTable)

-- Loaded entries are stored raw: the second lookup gives the same value.
local k1 = GLibTab.kernel32
T.truthy(k1, "kernel32 loads by name")
T.eq(rawget(GLibTab, "kernel32"), k1)
T.truthy(rawequal(GLibTab.kernel32, k1), "GLibTab.kernel32 twice is the same value")
T.eq(getmetatable(k1), debug.getregistry().DllManagerMetaTable)
local k2 = GLibTab.Kernel32
T.truthy(k2 and not rawequal(k1, k2), "another spelling is another entry")

-- Keys that name no library, or are no name at all.
T.cases({
  { name = "missing library", key = "qel_no_such_library.dll" },
  { name = "missing path", key = "C:\\qel\\no\\such\\library.dll" },
  { name = "number", key = 12345 },
  { name = "boolean", key = true },
  { name = "table", key = {} },
}, function(c)
  T.eq(GLibTab[c.key], nil)
  T.eq(rawget(GLibTab, c.key), nil, "nothing is stored")
  T.eq(GLibTab[c.key], nil, "a second lookup tries again and fails again")
end)

-- System exports.
do
  local sleep = GLibTab.kernel32:Get("Sleep")
  local r, code = sleep(1)
  T.eq(r, nil, "Sleep without a result type")
  T.eq(type(code), "number")
  T.eq(select("#", sleep(0)), 2)

  local pid = GLibTab.kernel32:Get("GetCurrentProcessId", "uint")()
  T.truthy(pid > 0, "GetCurrentProcessId")
  T.eq((GLibTab.Kernel32:Get("GetCurrentProcessId", "uint")()), pid, "both entries reach the same module")

  local exists = GLibTab.Shlwapi:Get("PathFileExistsW", "bool")
  T.eq((exists(WString.New(nil, dllPath))), true, "PathFileExistsW of the test library")
  T.eq((exists(WString.New(nil, dllPath .. ".missing"))), false)

  local findWindow = GLibTab.User32:Get("FindWindowW", "int")
  T.eq((findWindow(WString.New(nil, "QelNoSuchWindowClass"), WString.New(nil, "no such title"))), 0)
  T.eq((findWindow(nil, WString.New(nil, "QelNoSuchWindowTitle_1"))), 0)
end

-- DllManager.Load and UnLoad.
do
  local lib = DllManager.Load(dllPath)
  T.eq(getmetatable(lib), debug.getregistry().DllManagerMetaTable)
  T.eq(lib:UnLoad(), nil, "UnLoad returns nil")
  local results = table.pack(DllManager.Load(dllPath))
  T.eq(results.n, 1, "one result on success")
  results[1]:UnLoad()
  local last = DllManager.Load(1, 2, dllPath)
  T.truthy(last, "the path is the last argument")
  last:UnLoad()
  local missing, code = DllManager.Load("qel_no_such_library.dll")
  T.eq(missing, nil)
  T.eq(code, 126, "ERROR_MOD_NOT_FOUND")
  local none, noneCode = DllManager.Load()
  T.eq(none, nil)
  T.eq(type(noneCode), "number")
  T.eq(lib.UnLoad(5), nil, "UnLoad of another value")
  T.eq(lib.UnLoad(WString.New(nil, "x")), nil)
end

-- GLibTab and one loaded value hold the library twice. Unloading the value twice gives back its
-- one reference only: the GLibTab entry keeps working.
do
  local held = GLibTab[dllPath]
  local two = held:Get("ReturnTwo", "int")
  local lib = DllManager.Load(dllPath)
  T.eq(lib:UnLoad(), nil)
  T.eq(lib:UnLoad(), nil, "a second UnLoad also returns nil")
  local f, message = lib:Get("ReturnTwo", "int")
  T.eq(f, nil)
  T.eq(message, "hModule is nil", "an unloaded value has no module")
  T.eq((two()), 2, "the library is still loaded through GLibTab")
end

T.done()
