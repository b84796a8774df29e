// A window over the framework that shows one layout of a skin archive:
//   uiharness.exe --zip SKIN.zip --layout Layout/Layout.xml [--dpi N] [--tab NAME --view N]
//                 [--pos X,Y] [--ready FILE] [--hold MS] [--signal EVENT]
// --ready names a file written (with the window's screen rectangle) once the first frame is on
// the screen; --signal names an event set as soon as the first frame has been presented;
// --hold closes the window after that many milliseconds (default: stays open).
// A layout that cannot be loaded shows the framework's box and ends with exit code 1.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/fileops.h"
#include "base/strconv.h"
#include "ui/uilib.h"

using namespace qel::DuiLib;

namespace {

struct Options {
  std::wstring zip, layout, tab, ready, signal;
  int dpi = 0, view = -1, hold = -1, x = 40, y = 40;
};

class HarnessWnd : public WindowImplBase {
 public:
  explicit HarnessWnd(const Options& options) : options_(options) {}

 protected:
  LPCWSTR GetWindowClassName() const override { return L"QelUiHarness"; }
  std::wstring GetSkinFile() override { return options_.layout; }
  void InitWindow() override {
    if (!options_.tab.empty()) {
      if (auto* tab = FindControl<CTabLayoutUI>(options_.tab)) tab->SelectItem(options_.view, false);
    }
    SetWindowPos(m_hWnd, nullptr, options_.x, options_.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (options_.hold >= 0) ::SetTimer(m_hWnd, kHoldTimer, static_cast<UINT>(options_.hold), nullptr);
    ::SetTimer(m_hWnd, kReadyTimer, 300, nullptr);
  }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    if (!signalled_ && !options_.signal.empty() && (uMsg == WM_PAINT || uMsg == WM_DUI_LAYEREDPAINT) &&
        IsWindowVisible(m_hWnd)) {
      // Present the frame first, then tell the benchmark.
      LRESULT result = 0;
      m_pm.MessageHandler(uMsg, wParam, lParam, result);
      signalled_ = true;
      if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, options_.signal.c_str())) {
        SetEvent(event);
        CloseHandle(event);
      }
      bHandled = true;
      return result;
    }
    if (uMsg == WM_TIMER && wParam == kHoldTimer) {
      Close();
      bHandled = true;
    } else if (uMsg == WM_TIMER && wParam == kReadyTimer) {
      ::KillTimer(m_hWnd, kReadyTimer);
      WriteReady();
      bHandled = true;
    }
    return 0;
  }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    PostQuitMessage(0);
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
  }

 private:
  static constexpr UINT_PTR kHoldTimer = 1, kReadyTimer = 2;
  void WriteReady() {
    if (options_.ready.empty()) return;
    RECT rc{};
    GetWindowRect(m_hWnd, &rc);
    char text[128];
    snprintf(text, sizeof text, "%ld %ld %ld %ld\n", rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    HANDLE file = CreateFileW(options_.ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(file);
  }
  Options options_;
  bool signalled_ = false;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  Options options;
  for (int i = 1; argv && i + 1 < argc; i += 2) {
    const std::wstring key = argv[i], value = argv[i + 1];
    if (key == L"--zip") options.zip = value;
    else if (key == L"--layout") options.layout = value;
    else if (key == L"--dpi") options.dpi = _wtoi(value.c_str());
    else if (key == L"--tab") options.tab = value;
    else if (key == L"--view") options.view = _wtoi(value.c_str());
    else if (key == L"--ready") options.ready = value;
    else if (key == L"--hold") options.hold = _wtoi(value.c_str());
    else if (key == L"--signal") options.signal = value;
    else if (key == L"--pos") swscanf(value.c_str(), L"%d,%d", &options.x, &options.y);
  }
  if (argv) LocalFree(argv);
  if (options.zip.empty() || options.layout.empty()) return 2;
  std::string skin;
  if (qel::ReadWholeFile(options.zip, 256u << 20, skin) != qel::ReadWholeFileResult::kOk) return 3;
  CPaintManagerUI::SetInstance(instance);
  if (!CPaintManagerUI::SetResourceZip(skin.data(), skin.size())) return 4;
  if (options.dpi > 0) CPaintManagerUI::SetAllDPI(options.dpi);
  int code = 0;
  {
    HarnessWnd window(options);
    if (!window.Create(nullptr, L"", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                       WS_EX_WINDOWEDGE))
      return 5;
    code = CPaintManagerUI::MessageLoop();
  }
  CPaintManagerUI::Term();
  return code;
}
