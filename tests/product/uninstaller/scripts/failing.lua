-- Test uninstall script (plain text) whose second event fails.
function QELSE_BeforeInit()
  local f = assert(io.open(global_install_path .. "\\events.txt", "ab"))
  f:write("BeforeInit\n")
  f:close()
end

function QELSE_OnUninstall()
  error("uninstall step failed on purpose")
end

function QELSE_AfterUnintall()
  local f = assert(io.open(global_install_path .. "\\events.txt", "ab"))
  f:write("AfterUnintall\n")
  f:close()
end
