/*
 * Exported helpers give a folder's built-in Users group modify rights, write desktop and taskbar
 * shortcuts, drop a taskbar pin and report the system build. Every string argument first passes
 * Text, so a null or over-long argument arrives as an empty string, which each helper treats as
 * missing input. Shortcut names go through LinkInFolder, which rejects any name that could leave
 * the target folder, and WriteShellLink does the writing through the shell link object inside its
 * own COM apartment. Failures are traced and, for AllowAccountPrivilege, reported through FALSE
 * and the last error.
 */
#include "funchelper.h"

#include <aclapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "base/comref.h"
#include "base/qelprocesstoolhelp.h"
#include "base/scoped.h"
#include "base/trace.h"

namespace qel {
namespace {

constexpr wchar_t kQuickLaunch[] = L"Microsoft\\Internet Explorer\\Quick Launch";
constexpr wchar_t kPinnedTaskbar[] = L"User Pinned\\TaskBar";
// The longest Windows path in UTF-16 units; buffers and argument lengths are capped here.
constexpr size_t kMaxPathUnits = 32767;

// Modify: read, write, execute and delete, without changing permissions or owner.
constexpr DWORD kModifyRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

std::wstring Text(const wchar_t* text) {
  if (!text) return {};
  // Reads at most one unit past the limit, so an unterminated or huge string is never scanned to
  // its end; anything longer becomes empty.
  const size_t length = wcsnlen(text, kMaxPathUnits + 1);
  return length > kMaxPathUnits ? std::wstring() : std::wstring(text, length);
}

std::wstring ExpandEnvironment(const std::wstring& text) {
  if (text.empty()) return {};
  std::wstring buffer(kMaxPathUnits, L'\0');
  const DWORD length = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // The return value counts the terminator; a value above the buffer size is the size needed, not
  // a result, and is treated as failure.
  if (length == 0 || length > buffer.size()) {
    TraceFailure(L"func_helper: ExpandEnvironmentStringsW failed\r\n");
    return {};
  }
  // Drops the terminator: "%X%" expanding to "abc" returns 4 and leaves 3 units.
  buffer.resize(length - 1);
  return buffer;
}

std::wstring ParentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  // Example: "C:\\A\\b.lnk" gives "C:\\A"; a bare name with no separator gives an empty string.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileNamePart(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // CSIDL_FLAG_CREATE makes the shell create the folder when it does not exist yet.
  const HRESULT hr = SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) {
    TraceLine(L"func_helper: SHGetFolderPathW(%d) failed: 0x%08X\r\n", csidl, static_cast<unsigned>(hr));
    return {};
  }
  return path;
}

std::wstring QuickLaunchFolder() {
  const std::wstring appData = ShellFolder(CSIDL_APPDATA);
  return appData.empty() ? std::wstring() : appData + L"\\" + kQuickLaunch;
}

bool WriteShellLink(const std::wstring& target, const std::wstring& link) {
  if (target.empty() || link.empty()) return false;
  ComApartment com;
  ComRef<IShellLinkW> shellLink;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put());
  // Each step runs only if every earlier one succeeded, so the single check below reports the
  // first failure.
  if (SUCCEEDED(hr)) hr = shellLink->SetPath(target.c_str());
  // The shortcut starts in the target's own folder and shows icon 0 of the target file.
  if (SUCCEEDED(hr)) hr = shellLink->SetWorkingDirectory(ParentFolder(target).c_str());
  if (SUCCEEDED(hr)) hr = shellLink->SetIconLocation(target.c_str(), 0);
  ComRef<IPersistFile> file;
  if (SUCCEEDED(hr)) hr = shellLink->QueryInterface(IID_IPersistFile, file.put());
  if (SUCCEEDED(hr)) hr = file->Save(link.c_str(), TRUE);
  if (FAILED(hr)) {
    TraceLine(L"func_helper: cannot write the shortcut %s: 0x%08X\r\n", link.c_str(), static_cast<unsigned>(hr));
    return false;
  }
  TraceLine(L"func_helper: shortcut %s -> %s\r\n", link.c_str(), target.c_str());
  // Tells the shell about the new file so an open desktop or folder view shows it without a
  // refresh.
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, link.c_str(), nullptr);
  return true;
}

bool LinkInFolder(const std::wstring& folder, const std::wstring& name, std::wstring& link) {
  // Checking the name keeps the link inside `folder`: a name such as "..\\x" is refused. Example:
  // "App" in "C:\\D" gives "C:\\D\\App.lnk".
  if (folder.empty() || !IsPlainLinkName(name)) {
    TraceLine(L"func_helper: no shortcut for the name \"%s\"\r\n", name.c_str());
    return false;
  }
  link = folder + L"\\" + name + L".lnk";
  return true;
}

}  // namespace

bool IsPlainLinkName(const std::wstring& name) {
  // The 200-unit cap leaves room for a folder and ".lnk" within MAX_PATH; "." and ".." would name
  // folders.
  if (name.empty() || name.size() > 200 || name == L"." || name == L"..") return false;
  for (wchar_t c : name) {
    // Rejects control characters and every character Windows does not allow in a file name.
    if (c < 0x20 || wcschr(L"\\/:*?\"<>|", c)) return false;
  }
  return true;
}

PACL BuildUsersModifyAcl(PACL existing) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(sid);
  if (!CreateWellKnownSid(WinBuiltinUsersSid, nullptr, sid, &sidSize)) {
    TraceFailure(L"func_helper: CreateWellKnownSid failed\r\n");
    return nullptr;
  }
  EXPLICIT_ACCESSW access{};
  // Read, write, execute and delete on the folder, and by inheritance on its files and subfolders,
  // but not changing permissions or ownership.
  access.grfAccessPermissions = kModifyRights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL result = nullptr;
  // The new entry is merged into a copy of `existing`; the result is a new LocalAlloc block that
  // the caller frees with LocalFree.
  const DWORD error = SetEntriesInAclW(1, &access, existing, &result);
  if (error != ERROR_SUCCESS) {
    // SetEntriesInAclW returns its error instead of setting it, so it is put in the last error for
    // the caller.
    SetLastError(error);
    TraceFailure(L"func_helper: SetEntriesInAclW failed\r\n");
    return nullptr;
  }
  return result;
}

}  // namespace qel

using namespace qel;

BOOL WINAPI AllowAccountPrivilege(const wchar_t* folderArg) {
  const std::wstring folder = Text(folderArg);
  const DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(folder.c_str());
  // Only an existing directory is accepted; a file path or missing path fails with
  // ERROR_PATH_NOT_FOUND.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    TraceLine(L"func_helper: AllowAccountPrivilege: no folder \"%s\"\r\n", folder.c_str());
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  PACL existing = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      &existing, nullptr, &descriptor);
  // `existing` points into this descriptor, so it is held until the new ACL has been built from
  // it.
  UniqueLocalMemory descriptorOwner(descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    TraceFailure(L"func_helper: GetNamedSecurityInfoW failed\r\n");
    return FALSE;
  }
  UniqueLocalMemory acl(BuildUsersModifyAcl(existing));
  if (!acl) return FALSE;
  // Only the DACL is written; owner, group and audit settings of the folder stay as they were.
  error = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, static_cast<PACL>(acl.get()), nullptr);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    TraceFailure(L"func_helper: SetNamedSecurityInfoW failed\r\n");
    return FALSE;
  }
  TraceLine(L"func_helper: Users may modify %s\r\n", folder.c_str());
  return TRUE;
}

void WINAPI CreateDesktopShortcut(const wchar_t* target, const wchar_t* /*windowClass*/, const wchar_t* name) {
  std::wstring link;
  // An unusable name or a missing desktop folder writes nothing.
  if (LinkInFolder(ShellFolder(CSIDL_DESKTOPDIRECTORY), Text(name), link)) WriteShellLink(Text(target), link);
}

void WINAPI UnpinFromTaskbar(const wchar_t* pathArg) {
  const std::wstring path = ExpandEnvironment(Text(pathArg));
  const std::wstring name = FileNamePart(path);
  const std::wstring folder = ParentFolder(path);
  if (name.empty() || folder.empty()) {
    TraceLine(L"func_helper: UnpinFromTaskbar: no shortcut path \"%s\"\r\n", path.c_str());
    return;
  }
  // Example: "C:\\QL\\App.lnk" looks for "C:\\QL\\User Pinned\\TaskBar\\App.lnk".
  const std::wstring pinned = folder + L"\\" + kPinnedTaskbar + L"\\" + name;
  // Nothing pinned under that name means nothing to do, and no change notice is sent.
  if (GetFileAttributesW(pinned.c_str()) == INVALID_FILE_ATTRIBUTES) {
    TraceLine(L"func_helper: nothing pinned for %s\r\n", path.c_str());
    return;
  }
  {
    // Systems that still offer the verb drop the pin themselves; elsewhere the call just fails.
    ComApartment com;
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof(execute);
    execute.fMask = SEE_MASK_FLAG_NO_UI;  // a system without the verb must not show an error box
    execute.lpVerb = L"taskbarunpin";
    execute.lpFile = pinned.c_str();
    execute.nShow = SW_HIDE;
    if (ShellExecuteExW(&execute)) TraceLine(L"func_helper: taskbarunpin %s\r\n", pinned.c_str());
    else TraceFailure(L"func_helper: taskbarunpin failed\r\n");
  }
  // The verb may already have removed the file; only a pin still present is deleted here.
  if (GetFileAttributesW(pinned.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileW(pinned.c_str())) {
    TraceFailure(L"func_helper: cannot delete the pinned shortcut\r\n");
    return;
  }
  // Reached when the pinned file was removed, by the verb or by the delete above.
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHW | SHCNF_FLUSHNOWAIT, pinned.c_str(), nullptr);
  TraceLine(L"func_helper: unpinned %s\r\n", pinned.c_str());
}

BOOL WINAPI IsOSWin11() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion =
      ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  if (!rtlGetVersion) {
    TraceFailure(L"func_helper: RtlGetVersion not found\r\n");
    return FALSE;
  }
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  // RtlGetVersion returns an NTSTATUS; anything other than 0 is a failure.
  if (rtlGetVersion(&version) != 0) {
    TraceLine(L"func_helper: RtlGetVersion failed\r\n");
    return FALSE;
  }
  TraceLine(L"func_helper: system %lu.%lu.%lu\r\n", version.dwMajorVersion, version.dwMinorVersion,
            version.dwBuildNumber);
  // TRUE only for major version 10 or higher with build 22000 or higher; any failure above gives
  // FALSE.
  return version.dwMajorVersion >= 10 && version.dwBuildNumber >= 22000;
}

void WINAPI CreateTaskbarShortcut(const wchar_t* targetArg, const wchar_t* /*windowName*/, const wchar_t* nameArg) {
  const std::wstring quickLaunch = QuickLaunchFolder();
  const std::wstring target = Text(targetArg);
  const std::wstring name = Text(nameArg);
  std::wstring link;
  // The same link is written first into the pinned-taskbar folder under Quick Launch, then into
  // Quick Launch itself.
  for (const std::wstring& folder : {quickLaunch + L"\\" + kPinnedTaskbar, quickLaunch}) {
    // A missing Quick Launch folder or an unusable name stops before anything is written; a failed
    // shortcut in the first folder does not stop the second.
    if (quickLaunch.empty() || !LinkInFolder(folder, name, link)) return;
    if (!CreateDirectoryTree(folder)) {
      TraceFailure(L"func_helper: cannot create the Quick Launch folder\r\n");
      return;
    }
    WriteShellLink(target, link);
  }
}
