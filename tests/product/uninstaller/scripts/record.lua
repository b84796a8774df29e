-- Test uninstall script: records every event, with the globals the uninstaller provides, as one
-- line of "<install folder>\events.txt".
local function record(text)
  local f = assert(io.open(global_install_path .. "\\events.txt", "ab"))
  f:write(text, "\n")
  f:close()
  Lua_Logout(text)
end

local function g(name) return tostring(_G[name]) end

function QELSE_BeforeInit()
  record("BeforeInit module=" .. tostring(Lua_GetModuleFileName()) .. " product=" .. g("global_product_name"))
end

function QELSE_OnUninstall()
  record("OnUninstall ClearUserData=" .. g("ClearUserData") .. " ChkUserSetting=" .. g("ChkUserSetting") ..
         " _Uninstall_Path=" .. g("_Uninstall_Path"))
end

function QELSE_FeedBack()
  record("FeedBack ReasonID=" .. g("ReasonID") .. " tbContact=" .. g("tbContact") .. " tbSuggest=" .. g("tbSuggest"))
end

function QELSE_AfterUnintall()
  record("AfterUnintall")
end
