-- Install script for the dialog's runs: every event says that it ran; the test steers the
-- configuration through environment variables.
local function env(name) return os.getenv(name) end

function QELSE_BeforeInit()
  Lua_Logout("event:QELSE_BeforeInit")
  global_install_path = env("QEL_TEST_INSTALL_PATH") or global_install_path
  if env("QEL_TEST_NEED_SPACE") then global_need_disk_space = env("QEL_TEST_NEED_SPACE") end
  if env("QEL_TEST_NO_COMPLETE_VIEW") then global_show_completewindow = false end
  if env("QEL_TEST_SHELL_EXECUTE") then global_startuseexplorer_level = false end
  if env("QEL_TEST_START_PARAMETER") then global_start_parameter = env("QEL_TEST_START_PARAMETER") end
end

function QELSE_BeforeInstall()
  Lua_Logout("event:QELSE_BeforeInstall")
  Lua_Logout("InstallPath=[" .. tostring(InstallPath) .. "]")
  Lua_Logout("options=" .. tostring(LicenceChk) .. "," .. tostring(DesktopShortcutChk) .. "," ..
             tostring(ShouldStartWithWindowsChk))
  global_install_path = InstallPath
end

function QELSE_OnInstall()
  Lua_Logout("event:QELSE_OnInstall")
  local ms = tonumber(env("QEL_TEST_WORKER_MS") or "0")
  if ms > 0 then GLibTab.Kernel32:Get("Sleep")(ms) end
  Lua_Logout("progress_elapse=" .. tostring(global_install_progress_elapse))
end

function QELSE_BeforeComplete() Lua_Logout("event:QELSE_BeforeComplete") end

function QELSE_AfterComplete()
  Lua_Logout("event:QELSE_AfterComplete")
  Lua_Logout("progress_pos=" .. tostring(global_install_progress_pos))
end
