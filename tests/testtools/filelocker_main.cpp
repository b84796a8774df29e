// filelocker.exe [--share-delete] PATH [MILLISECONDS]
// Opens PATH (creating it when missing) without any sharing, prints "locked" and holds it until the
// time has passed (default 60 s) or the process is ended. Exit code 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  // --share-delete holds the file the way a loaded program image is held: it cannot be written or
  // replaced, but it can be renamed.
  DWORD share = 0;
  if (argc > 1 && wcscmp(argv[1], L"--share-delete") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    ++argv;
    --argc;
  }
  if (argc < 2) {
    fputs("usage: filelocker.exe PATH [MILLISECONDS]\n", stderr);
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open (error %lu)\n", GetLastError());
    return 1;
  }
  puts("locked");
  fflush(stdout);
  Sleep(argc > 2 ? wcstoul(argv[2], nullptr, 10) : 60000);
  CloseHandle(file);
  return 0;
}
