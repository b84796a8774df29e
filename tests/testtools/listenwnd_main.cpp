// listenwnd.exe [--class NAME] [--count N] [--timeout MS]
// Creates a window, prints "hwnd <decimal handle>", then every message at or above WM_USER it
// receives as "message <id> wParam <w> lParam <l>"; ends after N messages (default 1) or the time.
#include <cstdio>
#include <cwchar>

#include "listenwindow.h"

int wmain(int argc, wchar_t** argv) {
  const wchar_t* className = nullptr;
  size_t count = 1;
  DWORD timeout = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (wcscmp(argv[i], L"--class") == 0) className = argv[i + 1];
    else if (wcscmp(argv[i], L"--count") == 0) count = wcstoul(argv[i + 1], nullptr, 10);
    else if (wcscmp(argv[i], L"--timeout") == 0) timeout = wcstoul(argv[i + 1], nullptr, 10);
  }
  qeltest::ListenWindow window(className, true);
  printf("hwnd %lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window.Handle())));
  fflush(stdout);
  const ULONGLONG deadline = GetTickCount64() + timeout;
  while (window.Messages().size() < count && GetTickCount64() < deadline) Sleep(20);
  return window.Messages().size() >= count ? 0 : 1;
}
