// Stand-in for the product's helper library "func_helper.dll": records every call and makes the
// shortcuts the install relies on (desktop, taskbar), removing a pinned taskbar link on unpin.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "base/comref.h"
#include "standinlog.h"

namespace {

// Gives "" for a null argument or a failed expansion. UnpinFromTaskbar then finds no backslash in
// it and returns.
std::wstring Expand(const wchar_t* text) {
  wchar_t out[MAX_PATH] = {};
  if (!text || ExpandEnvironmentStringsW(text, out, MAX_PATH) == 0) return L"";
  return out;
}

// Gives "" when the folder lookup fails; the TRUE asks for the folder to be created if it is
// missing.
std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  return SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE) ? path : L"";
}

// The apartment is declared before the two references, so they are destroyed, in reverse order,
// while COM is still initialized.
bool SaveLink(const std::wstring& target, const std::wstring& link) {
  qel::ComApartment apartment;
  qel::ComRef<IShellLinkW> shellLink;
  qel::ComRef<IPersistFile> file;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put())))
    return false;
  shellLink->SetPath(target.c_str());
  // The part before the last backslash. It is created first, so Save can write into a folder that
  // did not exist yet.
  const std::wstring folder = link.substr(0, link.find_last_of(L'\\'));
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Save runs only when QueryInterface succeeded; TRUE makes the saved file the link object's
  // current file.
  return SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, file.put())) && SUCCEEDED(file->Save(link.c_str(), TRUE));
}

// The per-user folder of pinned taskbar links, in the roaming data folder, plus "<name>.lnk".
std::wstring PinnedTaskbarLink(const wchar_t* name) {
  return ShellFolder(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\" + name + L".lnk";
}

}  // namespace

extern "C" {
// Only records the folder and reports success; nothing is changed.
__declspec(dllexport) BOOL __stdcall AllowAccountPrivilege(const wchar_t* folder) {
  standin::Record("AllowAccountPrivilege(" + standin::Text(folder) + ")");
  return TRUE;
}
__declspec(dllexport) void __stdcall CreateDesktopShortcut(const wchar_t* target, const wchar_t* windowClass,
                                                           const wchar_t* name) {
  standin::Record("CreateDesktopShortcut(" + standin::Text(target) + "," + standin::Text(windowClass) + "," +
                  standin::Text(name) + ")");
  // A link is made only when both target and name are given; windowClass is only recorded.
  if (target && name) SaveLink(target, ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\" + name + L".lnk");
}
__declspec(dllexport) void __stdcall UnpinFromTaskbar(const wchar_t* link) {
  standin::Record("UnpinFromTaskbar(" + standin::Text(link) + ")");
  const std::wstring path = Expand(link);
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return;
  std::wstring name = path.substr(slash + 1);
  // Drops the last four characters as the extension, e.g. "C:\Links\App.lnk" gives "App", and
  // deletes "...\TaskBar\App.lnk". A name of four characters or fewer is kept whole.
  if (name.size() > 4) name.resize(name.size() - 4);
  DeleteFileW(PinnedTaskbarLink(name.c_str()).c_str());
}
__declspec(dllexport) BOOL __stdcall IsOSWin11() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info = {sizeof info};
  // RtlGetVersion reports the real version even to a process without a compatibility manifest.
  // Windows 11 reports major version 10 with build 22000 or later.
  auto getVersion = reinterpret_cast<RtlGetVersionFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
  const bool win11 = getVersion && getVersion(&info) == 0 && info.dwMajorVersion >= 10 && info.dwBuildNumber >= 22000;
  standin::Record(std::string("IsOSWin11()=") + (win11 ? "true" : "false"));
  return win11 ? TRUE : FALSE;
}
__declspec(dllexport) void __stdcall CreateTaskbarShortcut(const wchar_t* target, const wchar_t* windowName,
                                                           const wchar_t* name) {
  standin::Record("CreateTaskbarShortcut(" + standin::Text(target) + "," + standin::Text(windowName) + "," +
                  standin::Text(name) + ")");
  // The link is written straight into the pinned-taskbar folder, which UnpinFromTaskbar later
  // deletes from; windowName is only recorded.
  if (target && name) SaveLink(target, PinnedTaskbarLink(name));
}
}
