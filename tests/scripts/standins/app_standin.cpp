// Stand-in for the application "QMZaVo.exe": records its start with the command line, shows no
// window but owns one of the application's class and name, and holds its list file in the per-user
// data folder open until it is asked to close.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/scoped.h"
#include "standinlog.h"

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t* commandLine, int) {
  standin::Record("QMZaVo.exe started: " + standin::Text(commandLine));
  wchar_t localData[MAX_PATH] = {};
  qel::UniqueHandle list;
  if (SHGetSpecialFolderPathW(nullptr, localData, CSIDL_LOCAL_APPDATA, TRUE)) {
    const std::wstring folder = std::wstring(localData) + L"\\Corvalt\\QMZaVo";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    list = qel::UniqueHandle(CreateFileW((folder + L"\\list.dat").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"DODaduZizudaDer";
  if (!RegisterClassW(&windowClass)) return 1;
  if (!CreateWindowExW(0, windowClass.lpszClassName, L"QMRecordWnd_ZaVo", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                       nullptr, instance, nullptr))
    return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  standin::Record("QMZaVo.exe closed");
  return 0;
}
