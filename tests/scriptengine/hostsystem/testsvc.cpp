// A service for tests of starting and stopping services: qeltestsvc.exe NAME [--stuck-starting]
// It runs until the stop request. With --stuck-starting it reports "start pending" and never
// comes up, as a broken service does.
#include <windows.h>

#include <string>

namespace {

std::wstring g_name;
bool g_stuck = false;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

void Report(DWORD state, DWORD waitHint = 0) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_START_PENDING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 1000);
    SetEvent(g_stopEvent);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(g_name.c_str(), Control, nullptr);
  if (!g_statusHandle) return;
  // A wait hint of 0 asks the caller to poll as fast as it likes.
  Report(SERVICE_START_PENDING, 0);
  if (!g_stuck) Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stopEvent, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  g_name = argv[1];
  for (int i = 2; i < argc; ++i)
    if (std::wstring(argv[i]) == L"--stuck-starting") g_stuck = true;
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
