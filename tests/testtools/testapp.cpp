// A small application with one top-level window, for tests that find, message and end processes.
//
//   qeltestapp.exe [--marker FILE] [--done FILE] [--class NAME] [--ignore-close]
//                  [--exit-after MS] [--wait-file FILE] [args...]
//
// --marker FILE    once the window exists, writes "pid=<id>", "cwd=<current folder>",
//                  "parent=<executable name of the starting process>", "parentpid=<its id>",
//                  "cmdline=<command line>" and one "arg=<argument>" line per argument (UTF-8) to
//                  FILE (written whole, then renamed); without --marker the file named by the
//                  environment variable QELTESTAPP_MARKER, if set
// --done FILE      writes "exit=<code>" to FILE when the application ends by itself
// --class NAME     window class (default QelTestAppWindow)
// --ignore-close   ignores WM_CLOSE and the system-menu close request
// --exit-after MS  ends by itself after MS milliseconds with exit code 5
// --wait-file FILE ends with exit code 6 as soon as FILE exists (exit code 8 after 60 s)
// Closing the window ends the application with exit code 7; the message WM_APP + 1 ends it with
// exit code wParam.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "parentprocess.h"

namespace {

bool g_ignoreClose = false;
std::wstring g_doneFile;
std::wstring g_waitFile;
constexpr UINT_PTR kExitTimer = 1;
constexpr UINT_PTR kWaitTimer = 2;
constexpr UINT_PTR kGiveUpTimer = 3;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void WriteWhole(const std::wstring& path, const std::string& content) {
  const std::wstring temp = path + L".part";
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Finish(HWND window, int code) {
  if (!g_doneFile.empty()) WriteWhole(g_doneFile, "exit=" + std::to_string(code) + "\n");
  PostQuitMessage(code);
  DestroyWindow(window);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE && g_ignoreClose) return 0;
      break;
    case WM_CLOSE:
      if (g_ignoreClose) return 0;
      Finish(window, 7);
      return 0;
    case WM_APP + 1:
      Finish(window, static_cast<int>(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kExitTimer) Finish(window, 5);
      if (wParam == kWaitTimer && GetFileAttributesW(g_waitFile.c_str()) != INVALID_FILE_ATTRIBUTES) Finish(window, 6);
      if (wParam == kGiveUpTimer) Finish(window, 8);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  DWORD parentId = 0;
  const std::wstring parent = qeltest::ParentProcessName(parentId);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring marker, className = L"QelTestAppWindow";
  UINT exitAfter = 0;
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == L"--marker" && hasValue) marker = argv[++i];
    else if (a == L"--done" && hasValue) g_doneFile = argv[++i];
    else if (a == L"--class" && hasValue) className = argv[++i];
    else if (a == L"--ignore-close") g_ignoreClose = true;
    else if (a == L"--exit-after" && hasValue) exitAfter = static_cast<UINT>(_wtoi(argv[++i]));
    else if (a == L"--wait-file" && hasValue) g_waitFile = argv[++i];
  }

  WNDCLASSW wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = className.c_str();
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, className.c_str(), L"qeltestapp", WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 9;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  if (exitAfter) SetTimer(window, kExitTimer, exitAfter, nullptr);
  if (!g_waitFile.empty()) {
    SetTimer(window, kWaitTimer, 50, nullptr);
    SetTimer(window, kGiveUpTimer, 60000, nullptr);
  }

  if (marker.empty()) {
    wchar_t fromEnvironment[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"QELTESTAPP_MARKER", fromEnvironment, MAX_PATH) < MAX_PATH) marker = fromEnvironment;
  }
  if (!marker.empty()) {
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string content = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    content += "cwd=" + Utf8(cwd) + "\n";
    content += "parent=" + Utf8(parent) + "\n";
    content += "parentpid=" + std::to_string(parentId) + "\n";
    content += "cmdline=" + Utf8(GetCommandLineW()) + "\n";
    for (int i = 1; argv && i < argc; ++i) content += "arg=" + Utf8(argv[i]) + "\n";
    WriteWhole(marker, content);
  }
  LocalFree(argv);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
