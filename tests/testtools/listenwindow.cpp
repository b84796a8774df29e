/*
 * Runs a small window on a thread of its own and records every message at or above WM_USER that it
 * receives. The constructor starts Run on that thread and blocks on `changed_` until `ready_` is
 * set. Run creates the window, stores its handle and thread id under `mutex_`, then posts itself a
 * message so that readiness is marked only once the message loop is dispatching. WindowProc finds
 * the object through the window's user data, appends each message to `messages_` under the same
 * mutex and notifies `changed_`, which is what WaitFor waits on. The destructor ends the loop and
 * joins the thread.
 */
#include "listenwindow.h"

#include <cstdio>
#include <string>

namespace qeltest {
namespace {
// Below WM_USER, so never recorded.
constexpr UINT kHangMessage = WM_USER - 1;
constexpr UINT kPumpingMessage = WM_USER - 2;
}  // namespace

ListenWindow::ListenWindow(const wchar_t* className, bool print, const wchar_t* windowName) : print_(print) {
  // Without a class name, the process id and the object's address go into the name, so two windows
  // in one process or in two processes never register the same class.
  std::wstring name = className ? className : L"QelTestListen" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                                  std::to_wstring(reinterpret_cast<uintptr_t>(this));
  const std::wstring title = windowName ? windowName : L"";
  // The name and title are captured by value, so the pointers Run receives stay valid for the
  // whole life of the thread.
  thread_ = std::thread([this, name, title] { Run(name.c_str(), title.c_str()); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Handle and HandleText are usable once the constructor returns, because `window_` is stored
  // before `ready_` is set. The handle is null when the window could not be created.
  changed_.wait(lock, [this] { return ready_; });
}

ListenWindow::~ListenWindow() {
  // WM_QUIT posted to the thread ends its GetMessageW loop even if the window is gone. When
  // creation failed, Run never enters the loop, so the join still returns.
  if (threadId_) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
  if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
  if (thread_.joinable()) thread_.join();
}

void ListenWindow::Run(const wchar_t* className, const wchar_t* windowName) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, className, windowName, WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                wc.hInstance, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
    threadId_ = GetCurrentThreadId();
  }
  // The window counts as ready once its thread takes messages: a sender that asks whether the
  // window is hung gets "no" from then on.
  if (window) {
    // Messages sent while CreateWindowExW was running found no user data. WindowProc therefore
    // skipped recording them and passed them to DefWindowProcW.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    PostMessageW(window, kPumpingMessage, 0, 0);
  } else {
    // Without a window there is no loop to mark readiness, so it is marked here; otherwise the
    // constructor would wait forever.
    MarkReady();
  }
  MSG msg;
  // GetMessageW gives 0 on WM_QUIT and -1 on error, and either one ends the loop.
  while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (window) DestroyWindow(window);
  // Unregistering lets the next ListenWindow that uses the same fixed class name register it
  // again.
  UnregisterClassW(className, wc.hInstance);
}

LRESULT CALLBACK ListenWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ListenWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kPumpingMessage) {
    if (self) self->MarkReady();
    return 0;
  }
  if (message == kHangMessage) {
    // Sleeping inside the window procedure keeps this thread from taking any other message until
    // the sleep ends.
    Sleep(static_cast<DWORD>(wParam));
    return 0;
  }
  if (self && message >= WM_USER) {
    // `sent` is true only when another thread's SendMessage is waiting for this answer.
    const ReceivedMessage received{message, wParam, lParam, (InSendMessageEx(nullptr) & ISMEX_SEND) != 0};
    // The handler runs before the message is recorded, so a WaitFor caller wakes only after the
    // handler has finished. `handler_` is read without the lock.
    if (self->handler_) self->handler_(received);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back(received);
    }
    if (self->print_) {
      printf("message %u wParam %lu lParam %ld\n", message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
      fflush(stdout);
    }
    self->changed_.notify_all();
    return 0;
  }
  if (message == WM_CLOSE) {
    // Ending the loop here lets Run destroy the window and unregister the class on its own thread.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void ListenWindow::MarkReady() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = true;
  }
  changed_.notify_all();
}

// Posted, so the caller returns at once and the window thread sleeps when it reaches the message.
void ListenWindow::Hang(DWORD ms) { PostMessageW(window_, kHangMessage, ms, 0); }

std::vector<ReceivedMessage> ListenWindow::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can look at it while the window keeps recording.
  return messages_;
}

bool ListenWindow::WaitFor(UINT message, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before waiting, so a message that has already arrived returns true at
  // once. The result is false only when the time runs out with no match.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& m : messages_)
      if (m.message == message) return true;
    return false;
  });
}

}  // namespace qeltest
