#pragma once
// func_helper.dll: the helpers the install and uninstall scripts call through GLibTab.
// Every export is stdcall with wide-string arguments and undecorated names.
#include <windows.h>

#include <string>

extern "C" {
// Grants the local Users group modify rights on the folder, inherited by its files and subfolders.
__declspec(dllexport) BOOL WINAPI AllowAccountPrivilege(const wchar_t* folder);
// "<desktop>\<name>.lnk" pointing at `target`, working folder the target's folder.
__declspec(dllexport) void WINAPI CreateDesktopShortcut(const wchar_t* target, const wchar_t* windowClass,
                                                        const wchar_t* name);
// Removes the taskbar pin of a Quick Launch shortcut path (environment variables allowed).
__declspec(dllexport) void WINAPI UnpinFromTaskbar(const wchar_t* path);
// True when the system build (RtlGetVersion) is 22000 or higher.
__declspec(dllexport) BOOL WINAPI IsOSWin11();
// "<name>.lnk" in "Quick Launch\User Pinned\TaskBar" and in "Quick Launch", pointing at `target`.
__declspec(dllexport) void WINAPI CreateTaskbarShortcut(const wchar_t* target, const wchar_t* windowName,
                                                        const wchar_t* name);
}

namespace qel {

// The access list AllowAccountPrivilege puts on a folder: `existing` (may be null) with an
// allow entry for BUILTIN\Users (modify, inherited by files and subfolders) merged in. Null on
// failure; free the result with LocalFree.
PACL BuildUsersModifyAcl(PACL existing);

// A shortcut display name that is a plain file name: not empty, no path separators or characters
// invalid in file names, not "." or "..", at most 200 units.
bool IsPlainLinkName(const std::wstring& name);

}  // namespace qel
