#pragma once
// What the entry hands to the run modes.
#include <windows.h>

#include <string>

struct InstallerContext {
  HINSTANCE instance = nullptr;
  std::wstring logPath;       // %TEMP%\QMZaVoInstall.log, marked for deletion at the next restart
  HWND listenWindow = nullptr;  // "InstallListenWnd": receives 3014 when the install has finished
};

// The dialog-driven run. Returns when the dialog has closed.
void RunInteractive(const InstallerContext& context);
