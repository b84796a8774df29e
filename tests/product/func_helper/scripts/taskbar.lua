-- Taskbar shortcuts: CreateTaskbarShortcut pins, UnpinFromTaskbar (with "%APPDATA%" unexpanded,
-- as the scripts pass it) removes the pin; unpinning what is not pinned is no error.
-- arg[1]: full path of func_helper.dll.
local T = require "testlib"
package.path = arg[0]:gsub("[^\\/]+$", "") .. "?.lua;" .. package.path
local H = require "helper"
local F = H.load(assert(arg[1]))
local W = H.W

local quickLaunch = Lua_ExpandEnv("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch")
local name = "QumoZaVo Test " .. tostring(math.random(1, 1e9))
local pinned = quickLaunch .. "\\User Pinned\\TaskBar\\" .. name .. ".lnk"
local plain = quickLaunch .. "\\" .. name .. ".lnk"
local target = Lua_GetModuleFileName()

T.falsy(Lua_PathFileExists(pinned), "nothing pinned yet")
F.UnpinFromTaskbar(W("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\" .. name .. ".lnk"))

F.CreateTaskbarShortcut(W(target), W("QMRecordWnd_ZaVo"), W(name))
T.truthy(Lua_PathFileExists(pinned), "the pinned shortcut exists")
T.truthy(Lua_PathFileExists(plain), "the Quick Launch shortcut exists")

F.UnpinFromTaskbar(W("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\" .. name .. ".lnk"))
T.falsy(Lua_PathFileExists(pinned), "the pin is gone")
T.truthy(Lua_PathFileExists(plain), "the Quick Launch shortcut itself is the script's to delete")
F.UnpinFromTaskbar(W("%APPDATA%\\Microsoft\\Internet Explorer\\Quick Launch\\" .. name .. ".lnk"))
os.remove(plain)

-- Names that are not plain file names write nothing anywhere.
T.cases({
  { name = "parent folder", text = "..\\..\\escaped" },
  { name = "drive", text = "C:evil" },
  { name = "empty", text = "" },
  { name = "over-long", text = string.rep("n", 300) },
}, function(c)
  F.CreateTaskbarShortcut(W(target), W("QMRecordWnd_ZaVo"), W(c.text))
  T.falsy(Lua_PathFileExists(quickLaunch .. "\\User Pinned\\TaskBar\\" .. c.text .. ".lnk"), "pinned")
  T.falsy(Lua_PathFileExists(quickLaunch .. "\\" .. c.text .. ".lnk"), "quick launch")
end)
T.falsy(Lua_PathFileExists(Lua_ExpandEnv("%APPDATA%\\Microsoft\\escaped.lnk")), "nothing above the folder")

-- Over-long and missing arguments do not crash.
F.UnpinFromTaskbar(W(string.rep("x", 40000)))
F.UnpinFromTaskbar(nil)
F.CreateTaskbarShortcut(nil, nil, nil)
T.done()
