// Emits trace lines for the trace tests: trace_probe.exe long|failure|percent
#include <windows.h>

#include <cwchar>
#include <string>

#include "base/trace.h"

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"long") {
    std::wstring text(5000, L'a');
    text += L"END";
    SetLastError(1234);
    TraceLine(L"%s", text.c_str());
    return GetLastError() == 1234 ? 0 : 1;  // the trace keeps the last error
  }
  if (what == L"failure") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    TraceFailure(L"LockResource failed.");
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;
  }
  if (what == L"percent") {
    SetLastError(5);
    TraceFailure(L"100% %s %d done");
    TraceLine(L"value %d and %s\r\n", 42, L"text");
    return 0;
  }
  return 2;
}
