-- Loads func_helper.dll through GLibTab and resolves its exports the way the install script does.
local H = {}

function H.load(dllPath)
  local lib = assert(GLibTab[dllPath], "func_helper.dll loads by full path")
  local function get(name, resultType)
    local f, code = lib:Get(name, resultType)
    assert(f, name .. " is exported (" .. tostring(code) .. ")")
    return f
  end
  return {
    lib = lib,
    AllowAccountPrivilege = get("AllowAccountPrivilege", "bool"),
    CreateDesktopShortcut = get("CreateDesktopShortcut", "void"),
    UnpinFromTaskbar = get("UnpinFromTaskbar", "void"),
    IsOSWin11 = get("IsOSWin11", "bool"),
    CreateTaskbarShortcut = get("CreateTaskbarShortcut", "void"),
  }
end

function H.W(text) return WString.New(nil, text) end

return H
