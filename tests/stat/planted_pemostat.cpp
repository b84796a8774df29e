// A library planted under the statistics library's name: loading it at all leaves a marker file
// beside it, which the test looks for.
#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) int __stdcall stat_init() { return 1; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      std::wstring marker(path, length);
      marker = marker.substr(0, marker.find_last_of(L'\\')) + L"\\planted-was-loaded.txt";
      HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
