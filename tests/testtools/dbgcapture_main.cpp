// dbgcapture.exe [--timeout MS] [--answer BUTTON_ID] program [args...]
// Runs the program as its debugger, prints every debugger-output line it sends as "dbg: <line>",
// then "exit code: N". With --answer, a message box of the program is answered with that button
// and printed as "box caption: ..." and "box text: ...".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/strconv.h"
#include "debugcapture.h"
#include "msgboxanswer.h"
#include "testutil.h"

int wmain(int argc, wchar_t** argv) {
  DWORD timeout = 120000;
  int answer = 0;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == L'-' && argv[i][1] == L'-'; i += 2) {
    if (wcscmp(argv[i], L"--timeout") == 0) timeout = wcstoul(argv[i + 1], nullptr, 10);
    else if (wcscmp(argv[i], L"--answer") == 0) answer = _wtoi(argv[i + 1]);
  }
  if (i >= argc) {
    fputs("usage: dbgcapture.exe [--timeout MS] [--answer BUTTON_ID] program [args...]\n", stderr);
    return 2;
  }
  std::wstring commandLine;
  for (int j = i; j < argc; ++j) commandLine += (j > i ? L" " : L"") + qeltest::Quote(argv[j]);
  qeltest::MessageBoxAnswerer answerer;
  auto result = qeltest::RunUnderDebugger(commandLine, timeout, [&](DWORD pid) {
    if (answer) answerer.Start(pid, answer, timeout);
  });
  if (!result.started) {
    fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
    return 2;
  }
  for (const auto& line : result.lines) printf("dbg: %s\n", line.c_str());
  if (answer) {
    const auto& box = answerer.Wait();
    if (box.found) {
      printf("box caption: %s\n", qel::WideToUtf8(box.caption).c_str());
      printf("box text: %s\n", qel::WideToUtf8(box.text).c_str());
    }
  }
  if (result.timedOut) printf("timed out\n");
  printf("exit code: %lu\n", result.exitCode);
  return 0;
}
