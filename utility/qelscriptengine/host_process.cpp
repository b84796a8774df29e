// Host functions: processes, shell and system.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "base/fileops.h"
#include "base/qelprocesstoolhelp.h"
#include "base/qmbaselog.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

// Case-insensitive comparison of ASCII letters; other characters must match exactly.
bool EqualsIgnoringAsciiCase(const wchar_t* a, const wchar_t* b) {
  auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool EqualsIgnoringAsciiCase(const std::wstring& a, const wchar_t* b) {
  return EqualsIgnoringAsciiCase(a.c_str(), b);
}

bool IsPinVerb(const std::wstring& verb) {
  for (const wchar_t* pin : {L"Startpin", L"Startunpin", L"Taskbarpin", L"Taskbarunpin"})
    if (EqualsIgnoringAsciiCase(verb, pin)) return true;
  return false;
}

bool IsUnpinVerb(const std::wstring& verb) {
  return EqualsIgnoringAsciiCase(verb, L"Startunpin") || EqualsIgnoringAsciiCase(verb, L"Taskbarunpin");
}

const wchar_t* NullIfEmpty(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// A failed start is a result (false and a trace), not a system error box: in a silent install no
// one would answer the box and the script would stop there.
constexpr ULONG kNoErrorBox = SEE_MASK_FLAG_NO_UI;

// The shell takes paths of fewer than MAX_PATH units and URLs of fewer than
// INTERNET_MAX_URL_LENGTH; longer names are refused before the call, since some shell
// implementations copy them into fixed buffers.
constexpr size_t kShellPathLimit = MAX_PATH - 1;
constexpr size_t kShellUrlLimit = 2083;

bool FitsTheShell(const std::wstring& file, bool isUrl, const wchar_t* function) {
  if (file.size() <= (isUrl ? kShellUrlLimit : kShellPathLimit)) return true;
  TraceLine(L"Fun:%s, Description:file name of %u units is too long\r\n", function,
            static_cast<unsigned>(file.size()));
  return false;
}

// The desktop shell's launcher answers like WinExec: above 31 when the program was started.
bool LaunchAccepted(UINT code) { return code > 31; }

// Index of the call's n-th argument counted from its end (1 = last); 0 when there are fewer.
int FromEnd(lua_State* L, int n) {
  const int index = lua_gettop(L) - n + 1;
  return index >= 1 ? index : 0;
}

std::wstring ArgStringAt(lua_State* L, int index) { return index ? qel::ArgString(L, index) : std::wstring(); }

// A process id from a number or numeric string, else the first process of that executable name;
// 0xFFFFFFFF when there is none.
DWORD TargetProcessId(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TNUMBER || (lua_type(L, index) == LUA_TSTRING && lua_isnumber(L, index)))
    return qel::ArgUInt32(L, index);
  CProcessToolHelp tool;
  tool.TakeSnapshot();
  return tool.FindProcessIdByName(qel::ArgString(L, index));
}

int EndTargetProcess(lua_State* L) {
  const DWORD id = TargetProcessId(L, 1);
  return qel::PushBool(L, id == 0xFFFFFFFF || KillProcess(id));
}

using UniqueServiceHandle = qel::UniqueWith<SC_HANDLE, &CloseServiceHandle>;

// How long Lua_SCM waits for the requested state, and the bounds of one round's wait.
std::atomic<uint32_t> g_serviceWaitLimitMs{qel::kDefaultServiceWaitLimitMs};
constexpr DWORD kServiceRoundMinMs = 100;
constexpr DWORD kServiceRoundMaxMs = 10000;

// 0 when the service reached `wanted`; otherwise the error of the failed status query, or
// ERROR_TIMEOUT when the time ran out.
DWORD WaitForServiceState(SC_HANDLE service, DWORD wanted) {
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG limit = g_serviceWaitLimitMs;
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return GetLastError();
    if (status.dwCurrentState == wanted) return ERROR_SUCCESS;
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= limit) return ERROR_TIMEOUT;
    DWORD round = std::clamp<DWORD>(status.dwWaitHint, kServiceRoundMinMs, kServiceRoundMaxMs);
    round = static_cast<DWORD>(std::min<ULONGLONG>(round, limit - elapsed));
    Sleep(round);
  }
}

// `error` is the error of the call that failed, taken where it failed.
void TraceUnknownError(DWORD error, const char* file, int line) {
  TraceLine(L"Unknow Error in fun:%s\r\n", L"Lua_SCM");
  TraceLocationAt(error, file, line);
}

using UniqueArgv = qel::UniqueWith<LPWSTR*, &LocalFree>;

}  // namespace

// (file, verb [, parameters, wait, through shell]) -> boolean.
int Lua_Exec(lua_State* L) {
  std::wstring file = qel::ArgString(L, 1);
  const std::wstring verb = qel::ArgString(L, 2);
  std::wstring parameters;
  std::wstring directory;
  const bool isUrl = PathIsURLW(file.c_str());
  if (isUrl && !FitsTheShell(file, true, L"Lua_Exec")) {
    return qel::PushBool(L, false);
  }
  if (!isUrl) {
    file = qel::ExpandEnvPath(file);
    if (file.empty() || !PathFileExistsW(file.c_str())) {
      if (IsUnpinVerb(verb)) {
        return qel::PushBool(L, true);
      }
      qel::TraceMissing(L"Lua_Exec", file);
      return qel::PushBool(L, false);
    }
    parameters = qel::ArgString(L, 3);
    const size_t slash = file.find_last_of(L"\\/");
    directory = slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
    if (directory.size() == 2 && directory[1] == L':') directory += L'\\';  // a drive's root
  }

  if (qel::ArgBool(L, 5)) {
    return qel::PushBool(L, LaunchAccepted(ProcessLauncherExplorerLevel(file, parameters)));
  }
  if (qel::ArgBool(L, 4)) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | kNoErrorBox;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = NullIfEmpty(directory);
    info.nShow = SW_HIDE;
    const BOOL started = ShellExecuteExW(&info);
    if (!started) TraceFailure(L"ShellExecuteEx failed!");
    qel::UniqueHandle process(info.hProcess);
    // Opening a document through a program that is already running gives no process to wait for.
    if (started && process) WaitForSingleObject(process.get(), INFINITE);
    return qel::PushBool(L, started);
  }
  const INT_PTR code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, NullIfEmpty(verb), file.c_str(),
                                                               parameters.c_str(), NullIfEmpty(directory),
                                                               SW_SHOWNORMAL));
  // The pin verbs exist on some Windows versions only; their answer is not trusted.
  return qel::PushBool(L, code > 32 || IsPinVerb(verb));
}

// (file, parameters) -> boolean. Starts the program through the desktop shell process, so that it
// does not inherit the installer's elevation.
int Lua_ExplorerExec(lua_State* L) {
  return qel::PushBool(L, LaunchAccepted(ProcessLauncherExplorerLevel(qel::ArgString(L, 1), qel::ArgString(L, 2))));
}

// (file, parameters) -> boolean. Opens the file hidden and does not wait.
int Lua_ShellExec(lua_State* L) {
  const std::wstring file = qel::ArgString(L, 1);
  const std::wstring parameters = qel::ArgString(L, 2);
  if (!FitsTheShell(file, PathIsURLW(file.c_str()), L"Lua_ShellExec")) {
    return qel::PushBool(L, false);
  }
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | kNoErrorBox;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  if (!started) TraceFailure(L"ShellExecuteEx failed!");
  qel::UniqueHandle process(info.hProcess);
  return qel::PushBool(L, started);
}

// (process id or executable name [, window class, message, wParam, lParam]) -> boolean. Posts a
// message to a window of that class, then ends the process.
int Lua_TaskKill(lua_State* L) {
  // An argument that was not passed is not nil here: it reads as "" (class) or 0 (message).
  if (!lua_isnil(L, 2)) {
    const std::wstring windowClass = qel::ArgString(L, 2);
    UINT message = WM_SYSCOMMAND;
    WPARAM wParam = SC_CLOSE;
    LPARAM lParam = 0;
    if (!lua_isnil(L, 3)) {
      message = qel::ArgUInt32(L, 3);
      wParam = qel::ArgUInt32(L, 4);
      lParam = static_cast<LPARAM>(qel::ArgUInt32(L, 5));
    }
    // Without such a window the message goes to the script thread's own queue, where no window
    // procedure receives it.
    PostMessageW(FindWindowW(windowClass.c_str(), nullptr), message, wParam, lParam);
  }
  return EndTargetProcess(L);
}

// (executable name or process id) -> boolean. Ends the first process of that name.
int Lua_KillAllTaskByName(lua_State* L) { return EndTargetProcess(L); }

// (service name, "start" or "stop") -> boolean. Waits at most 30 s for the requested state.
int Lua_SCM(lua_State* L) {
  const std::wstring name = qel::ArgString(L, 1);
  const std::wstring action = qel::ArgString(L, 2);

  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
  if (!manager) {
    TraceFailure(L"OpenSCManager failed!");
    return qel::PushBool(L, false);
  }
  UniqueServiceHandle service(
      OpenServiceW(manager.get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      return qel::PushBool(L, true);
    }
    TraceFailure(L"OpenService failed!");
    return qel::PushBool(L, false);
  }
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) {
    TraceFailure(L"QueryServiceStatus failed!");
    return qel::PushBool(L, false);
  }

  DWORD wanted = 0;
  if (EqualsIgnoringAsciiCase(action, L"start")) {
    wanted = SERVICE_RUNNING;
    if (status.dwCurrentState == SERVICE_STOPPED && !StartServiceW(service.get(), 0, nullptr)) {
      TraceFailure(L"StartService failed!");
      return qel::PushBool(L, false);
    }
  } else if (EqualsIgnoringAsciiCase(action, L"stop")) {
    wanted = SERVICE_STOPPED;
    if (status.dwCurrentState == SERVICE_RUNNING &&
        !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      TraceFailure(L"StopService failed!");
      return qel::PushBool(L, false);
    }
  }
  const DWORD error = wanted != 0 ? WaitForServiceState(service.get(), wanted) : ERROR_INVALID_PARAMETER;
  if (error == ERROR_SUCCESS) {
    return qel::PushBool(L, true);
  }
  // An unknown action, a failed status query or a state not reached in time.
  TraceUnknownError(error, __FILE__, __LINE__);
  return qel::PushBool(L, false);
}

// () -> the major Windows version.
int Lua_GetOSVersion(lua_State* L) {
  lua_pushinteger(L, LOBYTE(LOWORD(GetVersion())));
  return 1;
}

// (text) -> nothing. Writes the text to the trace and the log file.
int Lua_Logout(lua_State* L) {
  qel::WriteScriptLog(qel::ArgString(L, 1), __FILE__, __LINE__);
  return 0;
}

// (text [, caption [, style]]) -> the button pressed.
int Lua_MsgBox(lua_State* L) {
  std::wstring text;
  std::wstring caption;
  const wchar_t* captionArg = L"";
  UINT style = 0;
  switch (lua_gettop(L)) {
    case 3:
      style = qel::ArgUInt32(L, 3);
      [[fallthrough]];
    case 2:
      caption = qel::ArgString(L, 2);
      captionArg = caption.c_str();
      [[fallthrough]];
    case 1:
      text = qel::ArgString(L, 1);
      if (lua_gettop(L) == 1) captionArg = nullptr;
      break;
    default:
      break;
  }
  qel::PushUInt32(L, static_cast<uint32_t>(MessageBoxW(nullptr, text.c_str(), captionArg, style)));
  return 1;
}

// () -> whether the process is 32-bit on 64-bit Windows.
int Lua_IsWow64(lua_State* L) {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  BOOL wow64 = FALSE;
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  const auto isWow64Process = kernel ? reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(
                                           GetProcAddress(kernel, "IsWow64Process")))
                                     : nullptr;
  if (isWow64Process && !isWow64Process(GetCurrentProcess(), &wow64)) wow64 = FALSE;
  return qel::PushBool(L, wow64);
}

// (executable name, the call's last argument) -> every matching process id, or -1.
int Lua_GetProcessId(lua_State* L) {
  const std::wstring name = ArgStringAt(L, FromEnd(L, 1));
  std::vector<DWORD> ids;
  CProcessToolHelp tool;
  tool.TakeSnapshot();
  tool.ForEachProcess([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID != 0 && EqualsIgnoringAsciiCase(name, entry.szExeFile)) ids.push_back(entry.th32ProcessID);
    return true;
  });
  if (ids.empty() || !lua_checkstack(L, static_cast<int>(std::min<size_t>(ids.size(), 1u << 20)))) {
    lua_pushinteger(L, -1);
    return 1;
  }
  for (DWORD id : ids) qel::PushUInt32(L, id);
  return static_cast<int>(ids.size());
}

// (flags, reason) -> whether the request to log off, restart or shut down was accepted.
int Lua_ExitWindows(lua_State* L) {
  const UINT flags = qel::ArgUInt32(L, 1);
  const DWORD reason = qel::ArgUInt32(L, 2);
  EnablePrivilege(L"SeShutdownPrivilege", true);
  const BOOL accepted = ExitWindowsEx(flags, reason);
  if (!accepted) TraceFailure(L"ExitWindowsEx failed!");
  return qel::PushBool(L, accepted);
}

// () -> table of the command-line arguments (entry 1 the program as written), or nothing.
int Lua_GetCommandLineArgv(lua_State* L) {
  std::vector<std::string> arguments;
  {
    int count = 0;
    UniqueArgv argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv) {
      TraceFailure(L"CommandLineToArgvW failed!");
      return 0;
    }
    for (int i = 0; i < count; ++i) arguments.push_back(qel::WideToUtf8(argv.get()[i]));
  }
  if (arguments.empty()) return 0;
  // The table is built in protected mode: `arguments` must not be skipped by a memory error.
  auto build = [&arguments](lua_State* S) {
    lua_createtable(S, static_cast<int>(arguments.size()), 0);
    for (size_t i = 0; i < arguments.size(); ++i) {
      lua_pushlstring(S, arguments[i].data(), arguments[i].size());
      lua_rawseti(S, -2, static_cast<int>(i + 1));
    }
    return 1;
  };
  if (!qel::CallProtected(L, build, 0, 1)) throw std::bad_alloc();
  return 1;
}

// (privilege name, enable: the call's last two arguments) -> boolean.
int Lua_EnablePrivilege(lua_State* L) {
  const int enableIndex = FromEnd(L, 1);
  const int nameIndex = FromEnd(L, 2);
  const std::wstring name = ArgStringAt(L, nameIndex);
  const bool enable = enableIndex && qel::ArgBool(L, enableIndex);
  return qel::PushBool(L, EnablePrivilege(name.c_str(), enable));
}

// (process id, the call's last argument) -> the executable's path, or nothing.
int Lua_GetImagePathByPid(lua_State* L) {
  const int index = FromEnd(L, 1);
  const DWORD id = index ? qel::ArgUInt32(L, index) : 0;
  qel::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id));
  if (!process) return 0;
  wchar_t image[MAX_PATH] = {};
  const DWORD length = GetProcessImageFileNameW(process.get(), image, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  std::wstring path(image, length);
  CProcessToolHelp tool;
  if (!tool.DevicePathToDosPath(path)) return 0;
  return qel::PushWide(L, path);
}

// () -> "%ProgramFiles%\" on the second (third, ...) fixed drive when that folder exists there,
// else on its own drive.
int Lua_GetDriverInstallPath(lua_State* L) {
  std::vector<std::wstring> fixedDrives;
  const DWORD mask = GetLogicalDrives();
  for (int i = 0; i <= 30; ++i) {
    if (!(mask & (1u << i))) continue;
    const std::wstring drive{static_cast<wchar_t>(L'A' + i), L':'};
    if (GetDriveTypeW((drive + L"\\").c_str()) == DRIVE_FIXED) fixedDrives.push_back(drive);
  }
  const std::wstring defaultPath = qel::ExpandEnvPath(L"%ProgramFiles%\\");
  if (fixedDrives.size() >= 2 && defaultPath.size() >= 2) {
    for (size_t i = 1; i < fixedDrives.size(); ++i) {
      const std::wstring candidate = fixedDrives[i] + defaultPath.substr(2);
      if (PathIsDirectoryW(candidate.c_str())) {
        return qel::PushWide(L, candidate);
      }
    }
  }
  return qel::PushWide(L, defaultPath);
}

void qel::SetServiceWaitLimit(uint32_t milliseconds) { g_serviceWaitLimitMs = milliseconds; }
