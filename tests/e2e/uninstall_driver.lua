-- Stand-in for the product's uninstaller, run by qelscript.exe (shipped as "Uninstall.exe" in the
-- stand-in payload): runs "Uninst.dar0" and "Uninst.dar1" from the given folder in one state, sets
-- the uninstaller's input globals from its switches and calls the four events in order.
--   Uninstall.exe uninstall_driver.lua FOLDER [/S] [/ClearUserData] [/ReasonID=N] [/Contact=TEXT]
--                                             [/Suggest=TEXT] [/InstallPath=PATH]
local folder = arg[1]
for i = 2, #arg do
  local a = arg[i]
  if a == "/ClearUserData" then ClearUserData = true end
  local key, value = string.match(a, "^/(%w+)=(.*)$")
  if key == "ReasonID" then ReasonID = value end
  if key == "Contact" then tbContact = string.gsub(value, "\\r\\n", "\r\n") end
  if key == "Suggest" then tbSuggest = value end
  if key == "InstallPath" then global_install_path = value end
end
dofile(folder .. "\\Uninst.dar0")
dofile(folder .. "\\Uninst.dar1")
QELSE_BeforeInit()
QELSE_OnUninstall()
QELSE_FeedBack()
QELSE_AfterUnintall()
print("uninstall done")
