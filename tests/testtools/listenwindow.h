#pragma once
// A window that records every message at or above WM_USER that it receives (3014 from the
// installer when it has finished, 3023 to the application before an install).
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

struct ReceivedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool sent;  // sent and waited for (SendMessage), not posted
};

class ListenWindow {
 public:
  // `className` null: a private class name. `print`: also write each message to stdout.
  // `windowName`: the window's title.
  explicit ListenWindow(const wchar_t* className = nullptr, bool print = false, const wchar_t* windowName = L"listen");
  ~ListenWindow();
  ListenWindow(const ListenWindow&) = delete;
  ListenWindow& operator=(const ListenWindow&) = delete;

  HWND Handle() const { return window_; }
  // The handle as decimal text, as the installer's /InstallListenWnd takes it.
  std::wstring HandleText() const { return std::to_wstring(reinterpret_cast<uintptr_t>(window_)); }
  std::vector<ReceivedMessage> Messages();
  // Waits until a message `message` has arrived or the time is up.
  bool WaitFor(UINT message, DWORD timeoutMs);
  // Runs `handler` on the window's thread for every recorded message, before the sender of a
  // sent message gets its answer. Set it before messages arrive.
  void SetHandler(std::function<void(const ReceivedMessage&)> handler) { handler_ = std::move(handler); }
  // Keeps the window's thread from taking messages for `ms`, as a hung program does.
  void Hang(DWORD ms);

 private:
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  void Run(const wchar_t* className, const wchar_t* windowName);
  void MarkReady();
  std::thread thread_;
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
  bool print_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
  std::function<void(const ReceivedMessage&)> handler_;
  bool ready_ = false;
};

}  // namespace qeltest
