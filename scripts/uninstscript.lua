-- Uninstall script: written beside the product as "Uninst.dar1"; the product's uninstaller runs it
-- after "Uninst.dar0" (the configuration) and calls the four events below.

local script_version = "1.0.2.55"
local stat_module = nil
local stat_dll_path = nil
local work_dir = Lua_ExpandEnv("%TMP%")
local taskbar_name = "QumoZaVo"
local version_parts = {}

--@include common.lua

-- A process that cannot be ended is given up after this many attempts or this long, and the
-- uninstall goes on without it.
reg_del_list = {
  {hkey = "HKLM", subkey = global_reg_sub_key},
  {hkey = "HKCU", subkey = global_reg_sub_key},
  {hkey = "HKLM", subkey = global_uninst_sub_key},
}

local kill_attempts = 20
local kill_milliseconds = 10000

function CheckPathExist(path)
  local lib = GLibTab.Shlwapi
  local exists = lib and lib:Get("PathFileExistsW", "int")
  if exists == nil then
    return 0
  end
  return exists(WString.New(nil, path))
end

function GetUnionID()
  local union_id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId")
  if tonumber(union_id) == nil then
    union_id = Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")
  end
  global_union_id = tonumber(union_id) or 1
  Lua_Logout("union_id=" .. tostring(global_union_id))
end

function CreateSubtatModule()
  local module = {}
  local lib = GLibTab[stat_dll_path]
  if lib == nil then
    Lua_Logout("LoadLibrary " .. tostring(stat_dll_path) .. " failed")
    return module
  end
  module.lib = lib
  local exports = {
    {"stat_init", "bool"}, {"stat_level"}, {"stat_unionid"}, {"stat_appid"}, {"stat_install", "int"},
    {"stat_version_ex"}, {"stat_install_addr"}, {"stat_close"}, {"stat_http_post", "int"},
  }
  for _, export in ipairs(exports) do
    module[export[1]] = lib:Get(export[1], export[2])
  end
  return module
end

function InitSubStat()
  if stat_module == nil or stat_module.stat_init == nil then
    return false
  end
  if not stat_module.stat_init() then
    Lua_Logout("stat_init failed!")
    return false
  end
  stat_module.stat_level(2)
  stat_module.stat_unionid(tonumber(global_union_id))
  stat_module.stat_appid(global_app_id)
  stat_module.stat_install_addr(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  stat_module.stat_version_ex(version_parts[1], version_parts[2], version_parts[3], version_parts[4])
  Lua_Logout(global_udp_install_uninstall_url)
end

function UninstallReport(text)
  if stat_module == nil or stat_module.stat_install == nil then
    return false
  end
  stat_module.stat_install(2)
  stat_module.stat_http_post(global_Uninstall_PostURL, nil, 0, true)
  stat_module.stat_http_post(global_Uninstall_ReasonURL, text, #text, true)
  Lua_Logout(global_Uninstall_PostURL)
end

function DeleteFileAndDirect(path, flag)
  if path == nil then
    return
  end
  if flag then
    Lua_DelFileRecursive(path, function() end)
  else
    Lua_DelFileRecursive(path)
  end
end

local function register_user_folders(flag)
  if flag ~= true then
    Lua_RegVarByCSIDL("APPDATA_USER", 26)
    Lua_RegVarByCSIDL("APPDATA_ALLUSER", 35)
  end
end

-- The install folder, or nil when it must not be deleted (traced once).
local usable_install_path = nil

function QELSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  GetUnionID()
  for digits in string.gmatch(global_version, "(%d+)|*") do
    version_parts[#version_parts + 1] = tonumber(digits)
  end
  if global_install_path == nil or CheckPathExist(global_install_path) ~= 1 then
    global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
  end
  local reason = RefusedProductFolder(global_install_path)
  if reason ~= nil then
    Lua_Logout("install folder refused (" .. reason .. "): " .. tostring(global_install_path))
  else
    usable_install_path = global_install_path
  end
  main_app_fullpath = string.format("%s\\%s", tostring(global_install_path), global_main_app_name_inner)
  uninstall_work_dir = paht_remove_filename(Lua_GetModuleFileName())
  if usable_install_path ~= nil and CheckPathExist(usable_install_path .. "\\pemostat.dll") == 1 then
    stat_dll_path = uninstall_work_dir .. "\\pemostat.dll"
    Lua_CopyFile(usable_install_path .. "\\pemostat.dll", uninstall_work_dir)
    Lua_CopyFile(usable_install_path .. "\\udp_pemo.dll", uninstall_work_dir)
    if CheckPathExist(stat_dll_path) == 1 then
      stat_module = CreateSubtatModule()
      InitSubStat()
    end
  end
end

-- Ends every process with this executable name, giving up on it after kill_attempts tries or
-- kill_milliseconds. Each process id found is traced with trace_format, when one is given.
local function end_processes(name, trace_format)
  if name == nil then
    return
  end
  local function find()
    local pid = Lua_GetProcessId(name)
    if trace_format ~= nil then
      Lua_Logout(string.format(trace_format, pid))
    end
    return pid
  end
  local tick = GLibTab.Kernel32:Get("GetTickCount", "uint")
  local started = tick()
  local attempts = 0
  local pid = find()
  while pid ~= -1 do
    if attempts >= kill_attempts or (tick() - started) % 4294967296 >= kill_milliseconds then
      Lua_Logout(string.format("gave up ending %s (pid %d) after %d attempts", name, pid, attempts))
      return
    end
    Lua_TaskKill(pid, nil)
    attempts = attempts + 1
    pid = find()
  end
end

local function product_names()
  return {global_old_product_name, global_product_name, taskbar_name, QMPDFConvert_ProductName, QMOCRDecode_ProductName}
end

local quick_launch_format = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk"

local function on_delete_error(path, code)
  Lua_Logout(path .. string.format("  delete file failed:%d", code))
  local unique = Lua_PathYetAnotherMakeUniqueName(Lua_GetTempFileName(work_dir, "JsZip"))
  if Lua_MoveFile(path, unique) then
    Lua_DeleteFileAfterReboot(unique)
  end
end

function doUninstall()
  end_processes(service_file_name, nil)
  if Lua_IsWow64() then
    end_processes(global_main_app_name_inner_64, "Updates pid:%d")
  else
    end_processes(global_main_app_name_inner, "Updates pid:%d")
  end
  for _, name in ipairs({global_main_app_name, "QMUserCenter.exe", "QMSkinCenter.exe", "QMWidget.exe"}) do
    end_processes(name, "pid:%d")
  end

  if usable_install_path ~= nil and
     string.lower(string.sub(work_dir, 1, 1)) ~= string.lower(string.sub(usable_install_path, 1, 1)) then
    work_dir = paht_remove_filename(usable_install_path) .. "\\del_reboot"
    Lua_CreateDirectory(work_dir)
  end

  fsredir:Disable()
  Lua_RegVarByCSIDL("DESKTOP", 16)
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_old_product_name))
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_product_name))

  local names = product_names()
  local helper_path = string.format("%s\\%s", tostring(global_install_path), "func_helper.dll")
  local helper = usable_install_path and GLibTab[helper_path]
  if helper then
    local unpin = helper:Get("UnpinFromTaskbar", "void")
    for i = 1, 5 do
      if unpin then
        unpin(WString.New(nil, string.format(quick_launch_format, "%APPDATA%", names[i])))
      end
    end
    helper:UnLoad()
    GLibTab[helper_path] = nil
  else
    Lua_Logout("LoadLibrary " .. helper_path .. " failed")
  end
  for i = 1, 5 do
    Lua_Exec(string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%s.lnk", "%APPDATA%", names[i]),
             "taskbarunpin")
  end
  for i = 1, 5 do
    Lua_DeleteFile(string.format(quick_launch_format, "%APPDATA%", names[i]))
  end

  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  for _, name in ipairs({global_old_product_name, global_product_name}) do
    Lua_Exec(string.format("%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\StartMenu\\%s.lnk", "%APPDATA%", name),
             "startunpin")
  end
  DeleteFileAndDirect("%COMMPROGRAMS%\\" .. global_old_product_name, true)
  start_menu_app_dir = string.format("%s\\%s", "%COMMPROGRAMS%", global_product_name)
  DeleteFileAndDirect(start_menu_app_dir, true)
  Lua_DeleteFile(start_menu_app_dir)
  fsredir:Revert()

  for _, row in ipairs(reg_del_list) do
    Lua_Logout(row.hkey .. "\\" .. row.subkey)
    Lua_RegDel(row.hkey, row.subkey)
  end

  if usable_install_path ~= nil then
    Lua_DelFileRecursiveEx(usable_install_path, on_delete_error)
  end
  if work_dir ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(work_dir)
    Lua_DeleteFileAfterReboot(work_dir)
  end
  if ClearUserData == true then
    Lua_DelFileRecursive(string.format("%s\\%s", "%LOCALAPPDATA%", global_localdatapath))
    Lua_DelFileRecursive(string.format("%s\\Corvalt\\QMUserCenter", "%LOCALAPPDATA%"))
  end
  return true
end

-- Text for a JSON string: quotes, backslashes and control characters escaped.
local function json_text(value)
  local text = tostring(value)
  text = string.gsub(text, "[%c\"\\]", function(c)
    if c == "\"" then return "\\\"" end
    if c == "\\" then return "\\\\" end
    return string.format("\\u%04x", string.byte(c))
  end)
  return text
end

local function without_line_breaks(text)
  if text == nil then
    return nil
  end
  text = string.gsub(tostring(text), "/r/n", "")
  text = string.gsub(text, "%s+", "")
  return text
end

function FeedBack()
  if tbContact == nil and ReasonID == nil then
    return
  end
  tbContact = without_line_breaks(tbContact)
  tbSuggest = without_line_breaks(tbSuggest)
  local uninstreason = string.format("{\"come_from\":32772, \"content_ids\":\"%s\", \"uninstsuggest\":\"%s\",\"contact\":\"%s\"}",
                                     json_text(ReasonID), json_text(tbSuggest), json_text(tbContact))
  UninstallReport(uninstreason)
end

function doClean()
  if stat_module ~= nil and stat_module.lib ~= nil then
    Sleep(6000)
    if stat_module.stat_close then
      stat_module.stat_close(50)
    end
    stat_module.lib:UnLoad()
    GLibTab[stat_dll_path] = nil
  end
  if _UninstallLib ~= nil and _UninstallLib.lib ~= nil then
    _UninstallLib.lib:UnLoad()
  end
  register_user_folders(ChkUserSetting)
  Lua_DeleteFile(_Uninstall_Path)
  if usable_install_path ~= nil then
    Lua_DeleteFileAfterReboot(usable_install_path)
  end
  local temp_folder = string.format("%s\\%s", "%TEMP%", "Corvalt\\QMZavo")
  Lua_DelFileRecursive(temp_folder)
  Lua_DeleteFileAfterReboot(temp_folder)
end

function QELSE_OnUninstall()
  return doUninstall()
end

function QELSE_FeedBack()
  Lua_Logout("-----QELSE_FeedBack----")
  FeedBack()
end

function QELSE_AfterUnintall()
  Lua_Logout("-----install----")
  doClean()
end
