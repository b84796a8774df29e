#pragma once
// Process, privilege and path helpers: finding a process by its executable name, ending a process
// first politely and then by force, enabling a privilege of the process token, turning a kernel
// device path into a drive path, launching a program through the desktop shell, and creating a
// folder tree. Nothing is kept between calls.
#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <map>
#include <string>

#include "base/scoped.h"

// One helper object per call, created on the caller's stack.
class CProcessToolHelp {
 public:
  CProcessToolHelp() = default;
  CProcessToolHelp(const CProcessToolHelp&) = delete;
  CProcessToolHelp& operator=(const CProcessToolHelp&) = delete;

  // Closes an earlier snapshot, then takes a snapshot of all processes. A failure is traced and
  // leaves no snapshot (the walks below then see no process).
  void TakeSnapshot();

  // Id of the first process (in snapshot order, id 0 skipped) whose executable file name equals
  // `name` ignoring case, or 0xFFFFFFFF. Takes a snapshot first when none was taken.
  DWORD FindProcessIdByName(const std::wstring& name);

  // Calls `visit(const PROCESSENTRY32W&)` for every entry of the snapshot in order; `visit`
  // returns false to stop the walk.
  template <typename Visit>
  void ForEachProcess(Visit visit) const {
    if (!snapshot_) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot_.get(), &entry); more;
         more = Process32NextW(snapshot_.get(), &entry)) {
      if (!visit(static_cast<const PROCESSENTRY32W&>(entry))) return;
    }
  }

  // Rewrites a kernel device path (\Device\HarddiskVolume3\Windows\notepad.exe) in place to its
  // drive path (C:\Windows\notepad.exe). False, with the path unchanged, when the drive strings
  // cannot be read or no drive maps to the path's device.
  bool DevicePathToDosPath(std::wstring& path);

 private:
  struct WcscmpLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return std::wcscmp(a.c_str(), b.c_str()) < 0;
    }
  };
  bool BuildDeviceMap();

  qel::UniqueHandle snapshot_;
  std::map<std::wstring, std::wstring, WcscmpLess> deviceMap_;  // device name -> "C:"
};

// Asks the process's top-level windows to close, then terminates the process with exit code 0
// when it has not ended within 3 s. True when the process is gone (id 0 and an id that no longer
// exists count as gone). Waits at most about 6 s.
bool KillProcess(DWORD processId);

// Enables (or disables) one privilege of the current process's token. True when the token was
// adjusted, also when the token does not hold the privilege.
bool EnablePrivilege(const wchar_t* privilegeName, bool enable);

// Starts `target` with `parameters` through the desktop shell process (explorer.exe "target"
// "parameters"), so it runs at the shell's level rather than the installer's. Returns the
// launcher's code: greater than 31 when the launch was accepted.
UINT ProcessLauncherExplorerLevel(const std::wstring& target, const std::wstring& parameters);

// Creates the folder with all missing parents. True when the folder exists afterwards (also when
// it existed before); false for a path that cannot be created or names a file.
bool CreateDirectoryTree(const std::wstring& path);
