#pragma once
// Waits for a message box of a given process, reads its caption and text, and presses a button.
#include <windows.h>

#include <string>
#include <thread>

namespace qeltest {

struct SeenBox {
  bool found = false;
  std::wstring caption;
  std::wstring text;
};

// A visible top-level window of class `className` of process `pid`, or null.
HWND FindProcessWindow(DWORD pid, const wchar_t* className);

// A visible dialog box (class "#32770") of process `pid`, or null.
HWND FindMessageBox(DWORD pid);

// Looks for a visible dialog box (class "#32770") of process `pid` until `timeoutMs` has passed.
SeenBox AnswerMessageBox(DWORD pid, int buttonId, DWORD timeoutMs);

// The same on a thread of its own, for a process that the caller waits on meanwhile.
class MessageBoxAnswerer {
 public:
  MessageBoxAnswerer() = default;
  ~MessageBoxAnswerer() { Wait(); }
  MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
  MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

  void Start(DWORD pid, int buttonId, DWORD timeoutMs);
  // Joins the thread and returns what it saw.
  const SeenBox& Wait();

 private:
  std::thread thread_;
  SeenBox seen_;
};

}  // namespace qeltest
