// QMZaVo.exe: the QumoZaVo to-do application.
//
//   QMZaVo.exe [/menu] [/startup system]
//
// "/startup system" (start with Windows) starts with the window hidden behind a notification
// icon; "/menu" (the start menu) and no argument start normally. One instance per user session:
// a second start brings the first window forward and ends.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "appwindow.h"
#include "base/dllsearch.h"
#include "base/scoped.h"
#include "base/trace.h"

namespace {

constexpr wchar_t kInstanceMutex[] = L"Local\\Corvalt.QMZaVo.Instance";

bool StartsHidden() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return false;
  bool hidden = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], L"/startup") == 0 && _wcsicmp(argv[i + 1], L"system") == 0) hidden = true;
  }
  LocalFree(argv);
  return hidden;
}

// Asks the running instance to come forward; waits a little for a window that is still being
// created.
void ForwardToRunningInstance() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (HWND other = FindWindowW(qel::kAppWindowClass, qel::kAppWindowName)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      AllowSetForegroundWindow(pid);
      if (!PostMessageW(other, qel::kMsgBringForward, 0, 0)) TraceFailure(L"QMZaVo: PostMessageW failed\r\n");
      return;
    }
    Sleep(100);
  }
  TraceLine(L"QMZaVo: another instance runs but shows no window\r\n");
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  RestrictDllSearchPath();
  qel::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kInstanceMutex));
  if (!mutex) {
    TraceFailure(L"QMZaVo: CreateMutexW failed\r\n");
  } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
    ForwardToRunningInstance();
    return 0;
  }
  const HRESULT com = CoInitialize(nullptr);
  qel::ScopeGuard comGuard([com] { if (SUCCEEDED(com)) CoUninitialize(); });

  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  if (!qel::CAppWindow::RegisterWindowClass(instance)) return 0;
  qel::CAppWindow window(qel::DefaultTodoFolder());
  if (!window.Create(instance, StartsHidden())) return 0;

  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      TraceFailure(L"QMZaVo: GetMessageW failed\r\n");
      break;
    }
    if (IsDialogMessageW(window.Handle(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
