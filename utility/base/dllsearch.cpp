#include "base/dllsearch.h"

#include <windows.h>

#include "base/trace.h"

void RestrictDllSearchPath() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                 GetProcAddress(kernel, "SetDefaultDllDirectories"))
                           : nullptr;
  if (!setDefault) {
    TraceFailure(L"SetDefaultDllDirectories unavailable.");
    return;
  }
  if (!setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)) {
    TraceFailure(L"SetDefaultDllDirectories failed.");
  }
  SetDllDirectoryW(L"");  // also drops the current folder from the legacy search order
}

void PreloadSystemLibraries(std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) {
    // Deliberately never freed: the point is that the module stays loaded.
    if (!LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) TraceLine(L"system library %s not loaded\r\n", name);
  }
}
