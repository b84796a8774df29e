// msgboxanswer.exe PID BUTTON_ID [TIMEOUT_MS]
// Waits for a message box of process PID, prints its caption and text, presses the button.
// Exit code 0 when a box was answered, 1 when none came in time.
#include <cstdio>
#include <cwchar>

#include "base/strconv.h"
#include "msgboxanswer.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fputs("usage: msgboxanswer.exe PID BUTTON_ID [TIMEOUT_MS]\n", stderr);
    return 2;
  }
  const DWORD timeout = argc > 3 ? wcstoul(argv[3], nullptr, 10) : 30000;
  auto box = qeltest::AnswerMessageBox(wcstoul(argv[1], nullptr, 10), _wtoi(argv[2]), timeout);
  if (!box.found) return 1;
  printf("caption: %s\ntext: %s\n", qel::WideToUtf8(box.caption).c_str(), qel::WideToUtf8(box.text).c_str());
  return 0;
}
