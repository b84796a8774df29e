// qeldosdevice.exe define|remove LETTER: TARGET
// Adds or removes a drive letter in the session's device map (as a raw target path), so that a
// drive the test created on the Wine side is listed by GetLogicalDrives without a restart.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const DWORD flags = DDD_RAW_TARGET_PATH;
  if (wcscmp(argv[1], L"define") == 0) return DefineDosDeviceW(flags, argv[2], argv[3]) ? 0 : 1;
  if (wcscmp(argv[1], L"remove") == 0)
    return DefineDosDeviceW(flags | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, argv[2], argv[3]) ? 0 : 1;
  return 2;
}
