-- Shared by the install and the uninstall script (inserted into both at build time where they
-- say "--@include common.lua"): the WOW64 redirection switch, Sleep, the parent-folder helper and
-- the guard that keeps installs and recursive deletions out of system, shell and profile folders.

function Sleep(milliseconds)
  GLibTab.Kernel32:Get("Sleep")(milliseconds)
end

-- WOW64 file-system redirection switch. Off only where it is needed: a 32-bit process on 64-bit
-- Windows Vista or later.
fsredir = {}
fsredir.IsNeed = false
if (Lua_GetOSVersion() or 0) > 5 and Lua_IsWow64() == true then
  fsredir.IsNeed = true
end
fsredir.Wow64DisableWow64FsRedirection = GLibTab.kernel32:Get("Wow64DisableWow64FsRedirection", "int")
fsredir.Wow64RevertWow64FsRedirection = GLibTab.kernel32:Get("Wow64RevertWow64FsRedirection", "int")
if fsredir.IsNeed then
  fsredir.pOld = RawBuffer.New(4)
  function fsredir:Disable()
    self.Wow64DisableWow64FsRedirection(self.pOld)
  end
  function fsredir:Revert()
    self.Wow64RevertWow64FsRedirection(self.pOld:OffsetGetAsUInt32(0))
  end
else
  function fsredir:Disable() end
  function fsredir:Revert() end
end

-- The path without its last component; a path directly below a drive root gives the root.
function paht_remove_filename(path)
  local parent = string.match(path, "^(%a:\\.+)\\[^\\]*$")
  if parent == nil then
    return string.sub(path, 1, 3)
  end
  return parent
end

-- Folders that are never a product folder: an install there, or the recursive deletion of one,
-- would take the system's or the user's own files with it.
local guard_max_chars = 200
local guard_variable = "QEL_GUARD_FOLDER"
-- Shell folder ids: desktop (0, 16, 25), documents (5, 46), favourites, start menu, programs,
-- startup (6, 2, 11, 7, 22, 23, 24, 31), music, pictures, video (13, 39, 14, 53, 54, 55),
-- application data (26, 28, 35), templates (21, 45), fonts (20), profile (40), Windows, system
-- (36, 37, 41), Program Files and their common folders (38, 42, 43, 44), send-to and recent (9, 8).
local guard_csidls = {0, 16, 25, 5, 46, 6, 2, 11, 7, 22, 23, 24, 31, 13, 39, 14, 53, 54, 55, 26, 28, 35,
                      21, 45, 20, 40, 36, 37, 41, 38, 42, 43, 44, 9, 8}
local guard_variables = {"SystemDrive", "SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)",
                         "ProgramW6432", "CommonProgramFiles", "CommonProgramFiles(x86)", "ProgramData",
                         "ALLUSERSPROFILE", "PUBLIC", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "TEMP", "TMP"}

local function guard_normalise(path)
  path = string.lower(string.gsub(path, "/", "\\"))
  path = string.gsub(path, "\\+$", "")
  return path
end

local function guard_protected_folders()
  local folders = {}
  for _, csidl in ipairs(guard_csidls) do
    if Lua_RegVarByCSIDL(guard_variable, csidl) then
      local folder = Lua_ExpandEnv("%" .. guard_variable .. "%")
      if folder ~= nil and folder ~= "" and not string.find(folder, "%", 1, true) then
        folders[#folders + 1] = guard_normalise(folder)
      end
    end
  end
  for _, name in ipairs(guard_variables) do
    local folder = Lua_ExpandEnv("%" .. name .. "%")
    if folder ~= nil and folder ~= "" and not string.find(folder, "%", 1, true) then
      folders[#folders + 1] = guard_normalise(folder)
    end
  end
  return folders
end

-- nil when `path` may be a product folder, otherwise the reason it may not (traced by the caller).
function RefusedProductFolder(path)
  if type(path) ~= "string" or path == "" then
    return "no folder"
  end
  if #path > guard_max_chars then
    return "longer than " .. guard_max_chars .. " characters"
  end
  if not string.match(path, "^%a:\\[^\\]") then
    return "not a full path below a drive"
  end
  if string.find(path, "[%c<>\"|%?%*]") or string.find(path, ":", 3, true) then
    return "characters a folder name cannot hold"
  end
  local normal = guard_normalise(path)
  for component in string.gmatch(normal, "[^\\]+") do
    if string.match(component, "^%.+$") or string.match(component, "[ %.]$") then
      return "a relative or trailing-dot component"
    end
  end
  for _, folder in ipairs(guard_protected_folders()) do
    if normal == folder then
      return "a system, shell or profile folder"
    end
    if string.sub(folder, 1, #normal + 1) == normal .. "\\" then
      return "holds a system, shell or profile folder"
    end
  end
  return nil
end
