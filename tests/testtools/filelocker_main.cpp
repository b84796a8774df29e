// filelocker.exe [--renamable] PATH [MILLISECONDS]
// Opens PATH (creating it when missing), prints "locked" and holds it until the time has passed
// (default 60 s) or the process is ended. Exit code 1 when the file cannot be opened.
// By default the file is held without any sharing. With --renamable it is held the way a running
// program holds its image or data file: read access, shared for reading and deletion, so others can
// read it and rename or move it within its volume, but not write, replace or truncate it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool renamable = argc > 1 && wcscmp(argv[1], L"--renamable") == 0;
  if (renamable) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    fputs("usage: filelocker.exe [--renamable] PATH [MILLISECONDS]\n", stderr);
    return 2;
  }
  const DWORD access = renamable ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  const DWORD share = renamable ? FILE_SHARE_READ | FILE_SHARE_DELETE : 0;
  HANDLE file = CreateFileW(argv[1], access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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
