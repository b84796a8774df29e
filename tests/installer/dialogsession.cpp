/*
 * Drives an installer run the way a user would, while a background thread keeps the run under the
 * debugger. The constructor starts that thread. The thread stores the process id and each trace
 * line under one mutex and wakes waiters through the condition variable, and the constructor
 * blocks until the id is known or the run has ended. Click, DoubleClick and TypePath map layout
 * points onto dialog_'s rectangle, so WaitForDialog has to have found the dialog first. Keys and
 * Type aim at the X window behind the window they are given. All input goes through xdotool via
 * RunUnixTool, and Finish or the destructor joins the thread.
 */
#include "dialogsession.h"

#include <cmath>
#include <cstdio>

#include "base/scoped.h"
#include "base/strconv.h"
#include "msgboxanswer.h"

namespace qeltest {

namespace {

// Single quotes for the shell (the texts the tests type hold none).
std::string ShellQuote(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Returns true only once the marker file appears, which means the command ended, not that it
// succeeded. It returns false when the shell cannot be started or the marker is still missing at
// the timeout.
bool RunUnixTool(const std::string& shellCommand, DWORD timeoutMs) {
  // Wine starts a Unix program without a process to wait for: the shell leaves a marker file
  // when the command has finished.
  static LONG counter = 0;
  // Process id plus an atomically incremented counter keep markers apart across processes and
  // across concurrent calls.
  const std::string marker = "/tmp/qeltest-unix-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(InterlockedIncrement(&counter));
  // The Unix path is seen through Wine's Z: drive: "/tmp/qeltest-unix-42-7" becomes
  // "Z:\tmp\qeltest-unix-42-7".
  std::wstring markerPath = L"Z:" + qel::Utf8ToWide(marker);
  for (wchar_t& c : markerPath)
    if (c == L'/') c = L'\\';
  // Joined with ";" so the marker is written whatever the command's exit status.
  const std::string script = shellCommand + "; : > " + marker;
  std::wstring line = L"Z:\\bin\\sh -c \"";
  // Each double quote in the script gets a backslash, so the whole script stays the single
  // argument of sh -c.
  for (wchar_t c : qel::Utf8ToWide(script)) {
    if (c == L'"') line += L'\\';
    line += c;
  }
  line += L"\"";
  // CreateProcessW may write into its command line, so it gets a writable, terminated copy.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // The handles are of no use for waiting here; the marker is what is polled.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // Polls every 20 ms, so the default 15000 ms allows at most 750 checks.
  for (DWORD waited = 0; waited < timeoutMs; waited += 20) {
    if (GetFileAttributesW(markerPath.c_str()) != INVALID_FILE_ATTRIBUTES) {
      DeleteFileW(markerPath.c_str());
      return true;
    }
    Sleep(20);
  }
  return false;
}

unsigned long XWindowOf(HWND window) {
  // GetPropW returns null when the property is absent, which gives 0.
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(GetPropW(window, L"__wine_x11_whole_window")));
}

DialogSession::DialogSession(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs) {
  // The exe is quoted so spaces in its path survive; a space separates the arguments only when
  // there are any.
  const std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
  thread_ = std::thread([this, commandLine, timeoutMs] {
    CaptureResult result = RunUnderDebugger(
        commandLine, timeoutMs,
        [this](DWORD pid) {
          std::lock_guard<std::mutex> lock(mutex_);
          pid_ = pid;
        },
        nullptr,
        [this](const std::string& line) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
          }
          changed_.notify_all();
        });
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result_ = std::move(result);
      ended_ = true;
    }
    changed_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns after 30 seconds even if neither happened, leaving pid_ at 0.
  changed_.wait_for(lock, std::chrono::seconds(30), [this] { return pid_ != 0 || ended_; });
}

DialogSession::~DialogSession() {
  if (thread_.joinable()) {
    // A test that failed half-way leaves the run behind: end it.
    bool ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended = ended_;
    }
    // Without a pid there is nothing to end; the join below then waits for the capture's own
    // timeout.
    if (!ended && pid_) {
      qel::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid_));
      // The forced end makes the capture thread see the exit, so the join can return.
      if (process) TerminateProcess(process.get(), 259);
    }
    thread_.join();
  }
}

HWND DialogSession::WaitForDialog(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (GetTickCount64() < deadline) {
    // Polls every 50 ms and gives up early once the run has ended.
    if (HWND found = FindProcessWindow(pid_, L"CDlgInstall")) {
      dialog_ = found;
      Sleep(300);  // first paint
      return dialog_;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return nullptr;
    }
    Sleep(50);
  }
  return nullptr;
}

bool DialogSession::WaitForLine(const std::string& part, DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also accepts the end of the run, so a finished run stops the wait at once. The
  // second scan then returns true only if a line really matched.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return ended_;
  }) && [&] {
    for (const auto& line : lines_)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }();
}

bool DialogSession::HasLine(const std::string& part) { return LineIndex(part) >= 0; }

int DialogSession::LineIndex(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].find(part) != std::string::npos) return static_cast<int>(i);
  return -1;
}

POINT DialogSession::ScreenPoint(LayoutPoint point) const {
  RECT rc{};
  GetWindowRect(dialog_, &rc);
  // Width over the 548-pixel layout. An 822-pixel-wide window gives 1.5, so kPathField (200, 304)
  // lands at left+300, top+456.
  const double scale = static_cast<double>(rc.right - rc.left) / kLayoutWidth;
  return POINT{rc.left + static_cast<int>(std::lround(point.x * scale)),
               rc.top + static_cast<int>(std::lround(point.y * scale))};
}

void DialogSession::DoubleClick(LayoutPoint point) {
  const POINT p = ScreenPoint(point);
  RunUnixTool("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) +
              " sleep 0.3 click --repeat 2 --delay 120 1");
  // Leaves the dialog time to react before the next step.
  Sleep(600);
}

void DialogSession::Click(LayoutPoint point) {
  const POINT p = ScreenPoint(point);
  const int x = p.x;
  const int y = p.y;
  // Wine needs a moment to see the pointer over a window before a press counts, and two presses
  // at one place within the double-click time make a double click. (No --sync: it waits forever
  // when the pointer is already there.)
  RunUnixTool("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
              " sleep 0.2 mousedown 1 sleep 0.1 mouseup 1");
  Sleep(600);
}

void DialogSession::Keys(HWND window, const std::string& keys) {
  // windowfocus --sync waits until the X window has the focus, so the keys reach it.
  RunUnixTool("xdotool windowfocus --sync " + std::to_string(XWindowOf(window)) + " key " + keys);
  Sleep(100);
}

void DialogSession::Type(HWND window, const std::string& text) {
  // ShellQuote keeps the text one argument to xdotool.
  RunUnixTool("xdotool windowfocus --sync " + std::to_string(XWindowOf(window)) + " type --delay 5 " +
              ShellQuote(text));
  Sleep(100);
}

void DialogSession::TypePath(const std::string& text) {
  Click(kPathField);
  // Selects the whole field, so the typed text replaces it.
  Keys(dialog_, "End shift+Home");
  Type(dialog_, text);
}

const CaptureResult& DialogSession::Finish() {
  // result_ is written by the thread before it ends, so it is complete once the join returns.
  if (thread_.joinable()) thread_.join();
  return result_;
}

}  // namespace qeltest
