#pragma once
// Single-instance guard: a named global mutex held by the first copy of the installer.
#include <windows.h>

// The window class of the install dialog: the guard brings a first copy's dialog forward by it,
// and the dialog registers it.
constexpr wchar_t kInstallDialogClass[] = L"CDlgInstall";

// Returns null for the first copy (the mutex it created stays open until exit) or when the mutex
// cannot be created; otherwise another copy holds the name: its dialog has been brought forward
// and the caller owns the returned handle.
HANDLE CreateAppInstance(const wchar_t* baseName, int id);
