#pragma once
// Single-instance guard: a named global mutex held by the first copy of the installer.
#include <windows.h>

// Returns null for the first copy (the mutex it created stays open until exit) or when the mutex
// cannot be created; otherwise another copy holds the name: its dialog has been brought forward
// and the caller owns the returned handle.
HANDLE CreateAppInstance(const wchar_t* baseName, int id);
