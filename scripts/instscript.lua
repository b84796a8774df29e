-- Install script: runs after the configuration chunk in the same state. Loading it performs no
-- install step; the installer calls the five QELSE_ events below by name.

local script_version = "1.0.2.57"
local setup_caption = string.format("%s - 安装", global_product_name)
local oem_union_id = 4001
local work_dir = Lua_ExpandEnv("%TMP%")
local installed_union_id = 0
local cover_union_id = 4999
local taskbar_name = "QumoZaVo"
local taskbar_exe = "QMZaVo.exe"
local taskbar_wnd_name = "QMRecordWnd_ZaVo"

global_ss_install = false
global_ss_run = false

--@include common.lua

function Split(text, separator)
  Lua_Logout("FullString:" .. text)
  local pieces = {}
  local position, number = 1, 1
  while true do
    local first, last = string.find(text, separator, position)
    if first == nil or last < first then
      pieces[number] = string.sub(text, position)
      break
    end
    pieces[number] = string.sub(text, position, first - 1)
    position = last + 1
    number = number + 1
  end
  return pieces, number
end

local function file_name_from_path(path)
  return string.match(path, ".*\\([^\\]+.*)$") or path
end

local function file_title_from_path(path)
  local name = string.match(path, ".+\\([^\\]*%.%w+)$") or file_name_from_path(path)
  local dot = string.match(name, ".+()%.%w+$")
  if dot == nil then
    return name
  end
  return string.sub(name, 1, dot - 1)
end

-- A union id is a channel number that fits a registry DWORD; anything else counts as none.
local function union_id_from_text(text)
  local number = tonumber(text)
  if number ~= nil and (number < 0 or number > 4294967295 or number ~= math.floor(number)) then
    Lua_Logout("union id out of range: " .. text)
    return nil
  end
  return number
end

function InitCommandLineArgv_new()
  for _, argument in ipairs(Lua_GetCommandLineArgv() or {}) do
    local prefix5 = string.sub(argument, 1, 5)
    local prefix6 = string.sub(argument, 1, 6)
    if argument == "/s" or argument == "-s" then
      if global_enable_ss_install == true then
        global_ss_install = true
        global_show_completewindow = false
      end
    elseif prefix5 == "-uid=" or prefix5 == "-uid:" or prefix5 == "/uid:" then
      global_union_id = union_id_from_text(string.sub(argument, 6))
    elseif prefix6 == "-path=" or prefix6 == "-path:" or prefix6 == "/path:" then
      global_install_path = string.sub(argument, 7)
    end
  end
end

function AnalyzeParam()
  local pieces, count = Split(file_title_from_path(Lua_GetModuleFileName()), "_")
  if count ~= 3 then
    return
  end
  if string.lower(pieces[1]) ~= string.lower(global_product_name_inner) then
    return
  end
  replace_union_id = tonumber(pieces[2])
  if replace_union_id == nil or replace_union_id < 100 or replace_union_id >= 10000 then
    return
  end
  global_union_id = replace_union_id
  Lua_Logout("union_id:-----------2" .. tostring(replace_union_id))
end

function GetUnionByPkgName()
  return string.match(file_name_from_path(Lua_GetModuleFileName()), "^.*_.*%-(%d+).*%..*$")
end

function analy_filename_with_ss_param()
  local title = file_title_from_path(Lua_GetModuleFileName())
  Lua_Logout("analy_filename_with_ss_param:stAppName " .. title)
  title = string.lower(title)
  if string.find(title, "@st", 1, true) then
    global_ss_install = true
    global_ss_run = true
  end
  if string.find(title, "@stt", 1, true) then
    global_ss_install = true
    global_ss_run = false
  end
end

local shortcut_switches = {
  {"@dto", "DesktopShortcutChk", true}, {"@dtc", "DesktopShortcutChk", false},
  {"@smo", "StartMenuShortcutChk", true}, {"@smc", "StartMenuShortcutChk", false},
  {"@qlo", "QuickLaunchChk", true}, {"@qlc", "QuickLaunchChk", false},
  {"@swo", "ShouldStartWithWindowsChk", true}, {"@swc", "ShouldStartWithWindowsChk", false},
  {"@sso", "InstallSearchServer", true}, {"@ssc", "InstallSearchServer", false},
}

function analy_filename_with_shortcut_param()
  local title = string.lower(file_title_from_path(Lua_GetModuleFileName()))
  for _, switch in ipairs(shortcut_switches) do
    if string.find(title, switch[1], 1, true) then
      _G[switch[2]] = switch[3]
    end
  end
end

function GetCurrentUnionID()
  local union_id = Lua_RegQuery("HKCU", global_reg_sub_key, "UnionId")
  Lua_Logout("union_id=" .. tostring(union_id))
  if union_id == nil then
    union_id = Lua_RegQuery("HKLM", global_reg_sub_key, "UnionId")
    Lua_Logout("union_id=" .. tostring(union_id))
  end
  if union_id == nil then
    return 0
  end
  -- A value of the wrong type (text that is no number) counts as none.
  return tonumber(union_id) or 0
end

function CheckUnionID()
  return GetCurrentUnionID() ~= global_union_id
end

function FindWnd(class_name, window_name)
  local class_text = nil
  local name_text = nil
  if class_name ~= nil then class_text = WString.New(nil, class_name) end
  if window_name ~= nil then name_text = WString.New(nil, window_name) end
  return GLibTab.User32:Get("FindWindowW", "int")(class_text, name_text)
end

function CheckClient()
  if global_ss_install == true then
    return
  end
  if FindWnd(global_main_wnd_cls, nil) == 0 then
    return
  end
  local text = string.format("检测到 %s 正在运行\r\n选择[确定]强制关闭，[取消]取消安装", global_product_name)
  if Lua_MsgBox(text, setup_caption, 65585) ~= 1 then
    os.exit(0)
  end
end

function InstallReport(version, union_id, app_id)
  Lua_Logout("start install report info")
  local path = string.format("%s\\%s", global_install_path, "pemostat.dll")
  local lib = GLibTab[path]
  if lib == nil then
    error("LoadLibrary " .. path .. " failed", 0)
  end
  local function export(name, result_type)
    local callable, code = lib:Get(name, result_type)
    if callable == nil then
      error(string.format("GetProcAddress \"%s\" failed, errcode : %s", name, tostring(code)), 0)
    end
    return callable
  end
  export("stat_unionid")(union_id)
  export("stat_appid")(app_id)
  export("stat_level")(2)
  export("stat_version_ex")(version[1], version[2], version[3], version[4])
  export("stat_install_addr")(global_udp_install_uninstall_url, tonumber(global_udp_un_install_port))
  if not export("stat_init", "bool")() then
    Lua_Logout("stat_init failed!")
    return false
  end
  Lua_Logout(global_udp_install_uninstall_url)
  local stat_install = export("stat_install", "int")
  if installed_union_id ~= 0 then
    stat_install(3)
    Lua_Logout("cover install!!!")
  else
    stat_install(1)
  end
  local posted = export("stat_http_post", "int")(global_install_PostURL, nil, 0, true)
  Lua_Logout(global_install_PostURL)
  export("stat_close")(50)
  lib:UnLoad()
  GLibTab[path] = nil
  return posted == 1
end

function UpInfomession()
  report_union_id = global_union_id
  if installed_union_id ~= 0 and installed_union_id ~= cover_union_id then
    report_union_id = installed_union_id
  end
  InstallReport(global_tb_version, report_union_id, global_app_id)
end

-- The product's helper library, loaded from the install folder. When it is missing (or lacks an
-- export) its steps are traced and skipped; the rest of the install goes on.
local helper_path = nil

local function helper_call(name, result_type, ...)
  local lib = helper_path and rawget(GLibTab, helper_path)
  if lib == nil then
    Lua_Logout("func_helper.dll not loaded, skipped " .. name)
    return nil
  end
  local callable = lib:Get(name, result_type)
  if callable == nil then
    Lua_Logout("func_helper.dll has no " .. name)
    return nil
  end
  return (callable(...))
end

local function wide(text)
  return WString.New(nil, text)
end

-- Ends the install when the folder must not be a product folder (see RefusedProductFolder).
local function refuse_unusable_folder(path)
  local reason = RefusedProductFolder(path)
  if reason == nil then
    return
  end
  Lua_Logout("install folder refused (" .. reason .. "): " .. tostring(path))
  if global_ss_install ~= true then
    Lua_MsgBox(string.format("不能安装到此文件夹：\r\n%s\r\n请为 %s 选择一个单独的文件夹。", tostring(path), global_product_name),
               setup_caption, 48)
  end
  os.exit(0)
end

function QELSE_BeforeInit()
  Lua_Logout("script_version:" .. script_version)
  if (Lua_GetOSVersion() or 0) < 6 then
    Lua_MsgBox(global_product_name .. " 目前只支持WIN7和更新的Windows操作系统！")
    os.exit(0)
  end
  installed_union_id = GetCurrentUnionID()
  if installed_union_id == cover_union_id then
    global_cover_unionId = true
  end
  local oem_digits = GetUnionByPkgName()
  if oem_digits ~= nil then
    oem_union_id = oem_digits
  end
  global_install_path = Lua_RegQuery("HKLM", global_uninst_sub_key, "InstallLocation")
  if global_install_path == nil then
    global_install_path = Lua_RegQuery("HKLM", global_reg_sub_key, "AppPath")
  end
  if global_install_path == nil then
    global_install_path = Lua_RegQuery("HKCU", global_reg_sub_key, "AppPath")
  end
  if global_install_path ~= nil and type(global_install_path) ~= "string" then
    Lua_Logout("installed folder of the wrong type ignored: " .. tostring(global_install_path))
    global_install_path = nil
  end
  if global_disable_cover == true and CheckUnionID() and global_install_path ~= nil then
    os.exit(0)
  end
  if global_disable_analyze_params_from_file_name == false then
    AnalyzeParam()
  end
  InitCommandLineArgv_new()
  if global_install_path == nil then
    if fsredir.IsNeed then
      global_install_path = Lua_ExpandEnv("%ProgramFiles(x86)%\\") .. global_install_basepath
    else
      global_install_path = Lua_ExpandEnv("%ProgramFiles%\\") .. global_install_basepath
    end
  end
  if global_need_disk_space == nil then
    global_need_disk_space = 20048128
  end
  if global_startup_check_visable == nil then
    global_startup_check_visable = true
  end
  if not global_startup_check then
    global_startup_check = true
  end
  if global_enable_ss_install == true then
    if global_default_ss_install then
      global_ss_install = true
      global_ss_run = true
    else
      analy_filename_with_ss_param()
    end
  end
  if global_custom_reg_list == nil then
    global_custom_reg_list = {}
  end
  if global_show_completewindow == nil then
    global_show_completewindow = true
  end
  DesktopShortcutChk = true
  StartMenuShortcutChk = true
  QuickLaunchChk = true
  ShouldStartWithWindowsChk = true
  InstallSearchServer = true
  if global_ss_install == true then
    analy_filename_with_shortcut_param()
  end
end

function QELSE_BeforeInstall()
  CheckClient()
  global_tb_version = {}
  for digits in string.gmatch(global_version, "(%d+)|*") do
    global_tb_version[#global_tb_version + 1] = tonumber(digits)
  end
  local v = global_tb_version
  global_dwversion = (((v[1] or 0) * 100 + (v[2] or 0)) * 100 + (v[3] or 0)) * 10000 + (v[4] or 0)
  Lua_Logout("InstallPath:" .. tostring(InstallPath))
  global_install_path = InstallPath
  refuse_unusable_folder(global_install_path)
  Lua_CreateDirectory(global_install_path)
end

-- A payload file that cannot be created (locked by a running program) is moved aside into the work
-- folder and deleted at the next restart; 0 has the extractor create it again, 2 fails the unpacking.
local function on_create_error(path, code)
  Lua_Logout(path .. string.format("  创建文件出错:%d", code))
  local unique = Lua_PathYetAnotherMakeUniqueName(Lua_GetTempFileName(work_dir, "JsZip"))
  Lua_Logout(unique)
  if Lua_MoveFile(path, unique) then
    Lua_DeleteFileAfterReboot(unique)
    return 0
  end
  return 2
end

local function write_registry_rows(rows)
  for _, row in ipairs(rows) do
    Lua_RegAdd(row.hkey, row.subkey, row.value, row.datatype, row.data, row.overwrite)
  end
end

local quick_launch_format = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\%s.lnk"
local pinned_taskbar_format = "%s\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\%s.lnk"
local options_key = "SOFTWARE\\QMZavo"
local run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run"

-- The user's choice of an option, kept for the product: 1 when chosen, else 0.
local function write_option(name, chosen)
  local data = 0
  if chosen then
    data = 1
  end
  Lua_RegAdd("HKCU", options_key, name, "REG_DWORD", data, true)
end

-- Ends the first process of that name; true when one was running.
local function end_process(name)
  local running = Lua_GetProcessId(name) ~= -1
  Lua_KillAllTaskByName(name)
  return running
end

function QELSE_OnInstall()
  local ended = end_process(global_main_app_name_inner_64)
  ended = end_process(global_main_app_name_inner) or ended
  ended = end_process("QMZaVo.exe") or ended
  -- The pause lets an ended program's files be released; with nothing ended there is nothing to wait for.
  if ended then
    Sleep(2000)
  end
  Lua_KillAllTaskByName("QMWidget.exe")
  Lua_KillAllTaskByName("QMUserCenter.exe")

  if string.lower(string.sub(work_dir, 1, 1)) ~= string.lower(string.sub(global_install_path, 1, 1)) then
    work_dir = paht_remove_filename(global_install_path) .. "\\del_reboot"
    Lua_CreateDirectory(work_dir)
  end

  if not Lua_UnCompress7z("App.7z", global_install_path, false, nil, on_create_error) then
    Lua_MsgBox("释放文件时出现错误，安装程序将终止！", setup_caption)
    os.exit(0)
  end

  Lua_ExtractResource("LUA", "GLOBAL_VAR.LUAC", global_install_path .. "\\Uninst.dar0")
  Lua_ExtractResource("LUA", "UNINSTSCRIPT.LUAC", global_install_path .. "\\Uninst.dar1")

  main_app_fullpath = string.format("%s\\%s", global_install_path, global_main_app_name)
  helper_path = string.format("%s\\%s", global_install_path, "func_helper.dll")
  if GLibTab[helper_path] == nil then
    Lua_Logout("LoadLibrary " .. helper_path .. " failed")
  end

  Lua_Logout("QELSE_OnInstall_4")
  reg_add_list = {
    {hkey = "HKLM", subkey = global_reg_sub_key, value = "AppPath", datatype = "REG_SZ", data = global_install_path, overwrite = true},
    {hkey = "HKLM", subkey = global_reg_sub_key, value = "UnionId", datatype = "REG_DWORD", data = global_union_id, overwrite = global_cover_unionId},
    {hkey = "HKLM", subkey = global_reg_sub_key, value = "OEMUnionId", datatype = "REG_DWORD", data = oem_union_id, overwrite = global_cover_unionId},
    {hkey = "HKLM", subkey = global_reg_sub_key, value = "OemID", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKLM", subkey = global_reg_sub_key, value = "UserID", datatype = "REG_BINARY", data = 0, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "AppPath", datatype = "REG_SZ", data = global_install_path, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "UnionId", datatype = "REG_DWORD", data = global_union_id, overwrite = global_cover_unionId},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "OEMUnionId", datatype = "REG_DWORD", data = oem_union_id, overwrite = global_cover_unionId},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "OemID", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "UserID", datatype = "REG_BINARY", data = 0, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "DisplayVersion", datatype = "REG_SZ", data = global_version, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "Version", datatype = "REG_DWORD", data = global_dwversion, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "SearchHtmlUpdate", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "InstallForService", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKCU", subkey = global_reg_sub_key, value = "QMRECORD_APP_ID", datatype = "REG_DWORD", data = 10003, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "DisplayIcon", datatype = "REG_SZ", data = main_app_fullpath, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "DisplayName", datatype = "REG_SZ", data = global_product_name, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "DisplayVersion", datatype = "REG_SZ", data = global_version, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "EstimatedSize", datatype = "REG_DWORD", data = math.floor(global_need_disk_space / 1024), overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "NoModify", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "NoRepair", datatype = "REG_DWORD", data = 1, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "Publisher", datatype = "REG_SZ", data = global_company_name, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "UninstallString", datatype = "REG_SZ", data = global_install_path .. "\\Uninstall.exe", overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "InstallLocation", datatype = "REG_SZ", data = global_install_path, overwrite = true},
    {hkey = "HKLM", subkey = global_uninst_sub_key, value = "InstallDate", datatype = "REG_SZ", data = os.date("%Y%m%d"), overwrite = true},
  }
  write_registry_rows(reg_add_list)

  Lua_Logout("QELSE_OnInstall_5")
  write_registry_rows(global_custom_reg_list)

  fsredir:Disable()
  Lua_Logout("QELSE_OnInstall_6")
  Lua_RegVarByCSIDL("COMMPROGRAMS", 23)
  Lua_Logout("QELSE_OnInstall_7")
  helper_call("AllowAccountPrivilege", "bool", wide(global_install_path))
  Lua_Logout("QELSE_OnInstall_8")

  Lua_RegVarByCSIDL("DESKTOP", 16)
  Lua_DeleteFile(string.format("%s\\%s.lnk", "%DESKTOP%", global_old_product_name))
  if DesktopShortcutChk then
    helper_call("CreateDesktopShortcut", "void", wide(main_app_fullpath), wide(global_main_wnd_cls), wide(global_product_name))
  end
  Lua_Logout("QELSE_OnInstall_10")

  -- The pause gives the shell time to drop the earlier product's pin; without its shortcut there is none.
  local old_quick_launch = string.format(quick_launch_format, "%APPDATA%", global_old_product_name)
  local old_pinned = string.format(pinned_taskbar_format, "%APPDATA%", global_old_product_name)
  local had_old_pin = Lua_PathFileExists(Lua_ExpandEnv(old_quick_launch)) or Lua_PathFileExists(Lua_ExpandEnv(old_pinned))
  helper_call("UnpinFromTaskbar", "void", wide(old_quick_launch))
  if had_old_pin then
    Sleep(2000)
  end

  if QuickLaunchChk then
    if helper_call("IsOSWin11", "bool") == true then
      Lua_Logout("QMInstall win11")
      helper_call("UnpinFromTaskbar", "void", wide(string.format(quick_launch_format, "%APPDATA%", taskbar_name)))
      Lua_Exec(string.format(pinned_taskbar_format, "%APPDATA%", taskbar_name), "taskbarunpin")
      helper_call("CreateTaskbarShortcut", "void", wide(string.format("%s\\%s", global_install_path, taskbar_exe)),
                  wide(taskbar_wnd_name), wide(taskbar_name))
    end
  end
  write_option("QuickLaunchChk", QuickLaunchChk)
  Lua_Logout("QELSE_OnInstall_11")

  if StartMenuShortcutChk then
    Lua_CreateShortcut(main_app_fullpath,
                       string.format("%s\\%s\\%s.lnk", "%COMMPROGRAMS%", global_product_name, global_product_name), "/menu", nil)
    Lua_CreateShortcut(global_install_path .. "\\Uninstall.exe",
                       string.format("%s\\%s\\卸载%s.lnk", "%COMMPROGRAMS%", global_product_name, global_product_name), "", nil)
  end
  write_option("StartMenuShortcutChk", StartMenuShortcutChk)
  Lua_Logout("QELSE_OnInstall_12")

  -- The program path is quoted: unquoted, a folder with spaces lets Windows try a shorter path first.
  if ShouldStartWithWindowsChk then
    Lua_RegAdd("HKCU", run_key, "QMZavo", "REG_SZ", string.format("\"%s\\QMZavo.exe\" /startup system", global_install_path), true)
  else
    Lua_RegDel("HKCU", run_key, "QMZavo")
  end
  Lua_Logout("QELSE_OnInstall_15")

  local helper = rawget(GLibTab, helper_path)
  if helper ~= nil then
    helper:UnLoad()
    GLibTab[helper_path] = nil
  end
  fsredir:Revert()
  Lua_Logout("QELSE_OnInstall_16")

  if global_create_log_folder == true then
    Lua_CreateDirectory(global_install_path .. "\\log")
    Lua_CreateDirectory(global_install_path .. "\\ZipUpdater\\log")
  end
  Lua_Logout("QELSE_OnInstall_17")

  if work_dir ~= Lua_ExpandEnv("%TMP%") then
    Lua_DelFileRecursive(work_dir)
    Lua_DeleteFileAfterReboot(work_dir)
  end
end

function QELSE_BeforeComplete()
  if global_enable_ss_install == true and global_ss_install == true and global_ss_run == true then
    Lua_ExplorerExec(string.format("%s\\%s", global_install_path, global_main_app_name), "")
  end
  UpInfomession()
  GLibTab.shell32:Get("SHChangeNotify", "void")(134217728, 3, 0, 0)
end

function QELSE_AfterComplete()
end
