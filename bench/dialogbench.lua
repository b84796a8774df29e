-- Install script of the dialog benchmark. The worker either unpacks the payload again and again
-- (QEL_BENCH_WORKER=extract) or sleeps, each for 17 s, so that all 49 progress steps of the dialog
-- run beside it; the application it then starts is a stand-in the runner placed.
local kernel32 = GLibTab.Kernel32
local busy_ms = 17000

function QELSE_BeforeInit()
  global_install_path = os.getenv("QEL_BENCH_FOLDER")
  global_show_completewindow = false
  global_startuseexplorer_level = false
end

function QELSE_BeforeInstall() end

function QELSE_OnInstall()
  local tick = kernel32:Get("GetTickCount", "int")
  local started = tick()
  if os.getenv("QEL_BENCH_WORKER") == "extract" then
    local round = 0
    while tick() - started < busy_ms do
      round = round + 1
      local folder = global_install_path .. "\\unpacked" .. round
      Lua_CreateDirectory(folder)
      if not Lua_UnCompress7z("APP.7Z", folder) then
        Lua_Logout("bench: unpacking failed")
        break
      end
    end
    Lua_Logout("bench: unpacked " .. round .. " times")
  else
    kernel32:Get("Sleep")(busy_ms)
  end
end

function QELSE_BeforeComplete() end
function QELSE_AfterComplete() end
