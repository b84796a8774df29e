#include "base/qelprocesstoolhelp.h"

#include <shlobj.h>

#include <vector>

#include "base/strconv.h"
#include "base/trace.h"

// ---------------------------------------------------------------------------------------------
// CProcessToolHelp

void CProcessToolHelp::TakeSnapshot() {
  snapshot_.reset();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    TraceFailure(L"CreateToolhelp32Snapshot failed!");
    return;
  }
  snapshot_.reset(snapshot);
}

DWORD CProcessToolHelp::FindProcessIdByName(const std::wstring& name) {
  if (!snapshot_) TakeSnapshot();
  DWORD found = 0xFFFFFFFF;
  ForEachProcess([&](const PROCESSENTRY32W& entry) {
    if (entry.th32ProcessID == 0) return true;
    if (lstrcmpiW(entry.szExeFile, name.c_str()) != 0) return true;
    found = entry.th32ProcessID;
    return false;
  });
  return found;
}

bool CProcessToolHelp::BuildDeviceMap() {
  const DWORD needed = GetLogicalDriveStringsW(0, nullptr);
  if (needed == 0) {
    TraceFailure(L"GetLogicalDriveStrings failed");
    return false;
  }
  std::vector<wchar_t> drives(needed + 1, L'\0');
  const DWORD written = GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data());
  if (written == 0 || written >= drives.size()) {
    TraceFailure(L"GetLogicalDriveStrings failed");
    return false;
  }
  for (const wchar_t* drive = drives.data(); *drive; drive += wcslen(drive) + 1) {
    if (wcslen(drive) < 2) continue;
    const std::wstring letter(drive, 2);  // "C:"
    wchar_t device[MAX_PATH] = {};
    if (QueryDosDeviceW(letter.c_str(), device, MAX_PATH) == 0) continue;
    // A later drive on the same device replaces an earlier one.
    deviceMap_[device] = letter;
  }
  return true;
}

bool CProcessToolHelp::DevicePathToDosPath(std::wstring& path) {
  if (deviceMap_.empty() && !BuildDeviceMap()) return false;
  // The device prefix is the text before the third backslash: \Device\HarddiskVolume3.
  size_t end = std::wstring::npos;
  size_t searchFrom = 0;
  for (int i = 0; i < 3; ++i) {
    end = path.find(L'\\', searchFrom);
    if (end == std::wstring::npos) break;
    searchFrom = end + 1;
  }
  const std::wstring prefix = path.substr(0, end);
  if (prefix.empty()) return false;
  const auto mapped = deviceMap_.find(prefix);
  if (mapped == deviceMap_.end()) {
    // Dropping the device part would give a path on no drive at all; report it instead.
    TraceLine(L"No drive for device %s\r\n", prefix.c_str());
    return false;
  }
  // Only the leading device part is a device; the same text further on is an ordinary folder.
  path.replace(0, prefix.size(), mapped->second);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Ending a process

namespace {

struct CloseRequest {
  DWORD processId;
};

BOOL CALLBACK PostCloseToWindowsOf(HWND window, LPARAM param) {
  const auto* request = reinterpret_cast<const CloseRequest*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == request->processId) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

constexpr DWORD kCloseWaitMs = 3000;

}  // namespace

bool KillProcess(DWORD processId) {
  if (processId == 0) return true;

  CloseRequest request{processId};
  EnumWindows(PostCloseToWindowsOf, reinterpret_cast<LPARAM>(&request));

  EnablePrivilege(L"SeDebugPrivilege", true);

  qel::UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId));
  if (!process) {
    // Invalid parameter: there is no process with this id, so it is already gone.
    return GetLastError() == ERROR_INVALID_PARAMETER;
  }
  if (WaitForSingleObject(process.get(), kCloseWaitMs) == WAIT_OBJECT_0) return true;
  if (!TerminateProcess(process.get(), 0)) TraceFailure(L"TerminateProcess failed!");
  return WaitForSingleObject(process.get(), kCloseWaitMs) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------------------------
// Privileges

bool EnablePrivilege(const wchar_t* privilegeName, bool enable) {
  qel::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) {
    TraceFailure(L"OpenProcessToken failed!");
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  if (!LookupPrivilegeValueW(nullptr, privilegeName ? privilegeName : L"",
                             &privileges.Privileges[0].Luid)) {
    TraceFailure(L"LookupPrivilegeValue failed!");
    return false;
  }
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof(privileges), nullptr,
                             nullptr)) {
    TraceFailure(L"AdjustTokenPrivileges failed!");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Launching through the desktop shell

UINT ProcessLauncherExplorerLevel(const std::wstring& target, const std::wstring& parameters) {
  const std::wstring command = L"explorer.exe \"" + target + L"\" \"" + parameters + L"\"";
  const std::string ansi = qel::WideToAnsi(command);
  if (qel::AnsiToWide(ansi) == command) return WinExec(ansi.c_str(), SW_SHOWNORMAL);

  // The ANSI code page cannot carry this path: the ANSI command would name another file. Start
  // the shell with the same command line in UTF-16 instead and answer as the launcher would.
  std::vector<wchar_t> commandLine(command.begin(), command.end());
  commandLine.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    TraceFailure(L"CreateProcess explorer.exe failed!");
    const DWORD error = GetLastError();
    return error != 0 && error < 32 ? error : 0;
  }
  qel::UniqueHandle process(info.hProcess);
  qel::UniqueHandle thread(info.hThread);
  return 33;
}

// ---------------------------------------------------------------------------------------------
// Folders

bool CreateDirectoryTree(const std::wstring& path) {
  const int result = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_EXISTS && result != ERROR_ALREADY_EXISTS) {
    SetLastError(static_cast<DWORD>(result));
    TraceFailure(L"SHCreateDirectoryEx failed!");
    return false;
  }
  // "Exists" also answers for a file of that name, which is no folder to install into.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    TraceFailure(L"SHCreateDirectoryEx: not a folder!");
    return false;
  }
  return true;
}
