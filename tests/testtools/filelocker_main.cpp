// filelocker.exe PATH [MILLISECONDS]
// Opens PATH (creating it when missing) without any sharing, prints "locked" and holds it until the
// time has passed (default 60 s) or the process is ended. Exit code 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fputs("usage: filelocker.exe PATH [MILLISECONDS]\n", stderr);
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
