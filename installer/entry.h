#pragma once
// What the entry hands to the run modes.
#include <windows.h>

#include <string>

struct InstallerContext {
  HINSTANCE instance = nullptr;
  std::wstring logPath;       // %TEMP%\QMZaVoInstall.log, marked for deletion at the next restart
  HWND listenWindow = nullptr;  // "InstallListenWnd": receives 3014 when the install has finished
};

// Sends 3014 (wParam 0, lParam 0) to the listening window and waits until it has been handled.
// Nothing is sent to the broadcast handle or to a value that is no window (traced), and a hung
// listener cannot hold the installer (SMTO_ABORTIFHUNG; a listener gets at most 30 s).
void TellListenWindow(HWND window);

// The dialog-driven run. Returns when the dialog has closed.
void RunInteractive(const InstallerContext& context);
