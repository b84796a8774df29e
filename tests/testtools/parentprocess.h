#pragma once
// The process that started this one, for the test programs that report how they were started.
// Header-only, so that programs linking nothing of the project can use it.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace qeltest {

// The executable name of the parent process ("" when it has ended or cannot be seen); `parent`
// receives its id (0 when unknown). Read it first thing, while the parent is most likely running.
inline std::wstring ParentProcessName(DWORD& parent) {
  parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return L"";
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  std::wstring name;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (parent != 0 && entry.th32ProcessID == parent) name = entry.szExeFile;
  CloseHandle(snapshot);
  return name;
}

}  // namespace qeltest
