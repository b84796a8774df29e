#pragma once
// An interactive run of an installer under the debugger, driven as a user would: clicks and keys
// at the controls' positions through the X server (xdotool), trace lines watched as they arrive.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debugcapture.h"

namespace qeltest {

// Positions of the skin's controls in layout pixels (100 %), from the window's top left corner.
struct LayoutPoint {
  int x;
  int y;
};
inline constexpr LayoutPoint kInstallButton{274, 203};
inline constexpr LayoutPoint kLicenceOption{180, 242};
inline constexpr LayoutPoint kPathField{200, 304};
inline constexpr LayoutPoint kSelectPathButton{445, 304};
inline constexpr LayoutPoint kDesktopOption{92, 346};
inline constexpr LayoutPoint kAutoStartOption{257, 346};
inline constexpr LayoutPoint kCloseButton{528, 18};
inline constexpr LayoutPoint kStartButton{274, 335};
inline constexpr LayoutPoint kViewBackground{60, 380};
inline constexpr int kLayoutWidth = 548;

// Runs a command in the test machine's Unix shell (xdotool) and waits until it has finished.
bool RunUnixTool(const std::string& shellCommand, DWORD timeoutMs = 15000);
// The X window behind a top-level window of a Wine process (0 when unknown).
unsigned long XWindowOf(HWND window);

class DialogSession {
 public:
  // Starts `exe` with `arguments`; the run is captured until it ends or `timeoutMs` passes.
  DialogSession(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = 120000);
  ~DialogSession();
  DialogSession(const DialogSession&) = delete;
  DialogSession& operator=(const DialogSession&) = delete;

  DWORD Pid() const { return pid_; }
  // The visible window of class "CDlgInstall" of this run (waits for it); null when none came.
  HWND WaitForDialog(DWORD timeoutMs = 30000);
  HWND Dialog() const { return dialog_; }
  // Waits until a trace line containing `part` has arrived.
  bool WaitForLine(const std::string& part, DWORD timeoutMs = 30000);
  bool HasLine(const std::string& part);
  // Index of the first line containing `part`, -1 when none.
  int LineIndex(const std::string& part);

  // A click at a control's position, scaled to the window's size.
  void Click(LayoutPoint point);
  // Two clicks in quick succession.
  void DoubleClick(LayoutPoint point);
  // Replaces the text of the path field by `text` (typed as keys).
  void TypePath(const std::string& text);
  // Keys (xdotool key names) to the window that has the keyboard focus in `window`.
  void Keys(HWND window, const std::string& keys);
  void Type(HWND window, const std::string& text);

  // Waits for the end of the run and returns what was captured.
  const CaptureResult& Finish();

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  DWORD pid_ = 0;
  bool ended_ = false;
  HWND dialog_ = nullptr;
  CaptureResult result_;
  POINT ScreenPoint(LayoutPoint point) const;
};

}  // namespace qeltest
