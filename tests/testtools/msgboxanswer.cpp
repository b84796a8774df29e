/*
 * Finds a visible top-level window of a process by class name through EnumWindows, and answers a
 * dialog box by posting it a button click. AnswerMessageBox polls every 50 ms until the deadline
 * and reads the caption and text before clicking. MessageBoxAnswerer runs that same search on a
 * thread, and Wait joins it before handing out the result.
 */
#include "msgboxanswer.h"

namespace qeltest {
namespace {

struct Search {
  DWORD pid;
  const wchar_t* className;
  HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Returning TRUE lets EnumWindows go on to the next window; FALSE stops it at the first match.
  if (owner != search->pid || !IsWindowVisible(window)) return TRUE;
  wchar_t className[64] = {};
  // Class names longer than 63 characters are cut short here and so never match.
  GetClassNameW(window, className, 64);
  if (wcscmp(className, search->className) != 0) return TRUE;
  search->found = window;
  return FALSE;
}

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  // One extra character for the terminator. The resize then trims to the text actually copied,
  // which can be shorter than the length reported.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  text.resize(wcslen(text.c_str()));
  return text;
}

}  // namespace

HWND FindProcessWindow(DWORD pid, const wchar_t* className) {
  Search search = {pid, className, nullptr};
  EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindMessageBox(DWORD pid) { return FindProcessWindow(pid, L"#32770"); }

SeenBox AnswerMessageBox(DWORD pid, int buttonId, DWORD timeoutMs) {
  SeenBox seen;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    if (HWND box = FindMessageBox(pid)) {
      Sleep(200);  // let the box finish laying itself out
      seen.found = true;
      seen.caption = WindowText(box);
      if (HWND text = GetDlgItem(box, 0xFFFF)) seen.text = WindowText(text);
      HWND button = GetDlgItem(box, buttonId);
      // Posted, so this call does not wait on the box's thread. `button` is null when the box has
      // no control with that id.
      PostMessageW(box, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
      return seen;
    }
    Sleep(50);
  }
  return seen;
}

void MessageBoxAnswerer::Start(DWORD pid, int buttonId, DWORD timeoutMs) {
  // Joins any earlier run first; assigning to a thread that is still joinable would end the
  // program.
  Wait();
  seen_ = SeenBox{};
  // `seen_` is written on the new thread, so read it only through Wait, after the join.
  thread_ = std::thread([this, pid, buttonId, timeoutMs] { seen_ = AnswerMessageBox(pid, buttonId, timeoutMs); });
}

const SeenBox& MessageBoxAnswerer::Wait() {
  if (thread_.joinable()) thread_.join();
  return seen_;
}

}  // namespace qeltest
