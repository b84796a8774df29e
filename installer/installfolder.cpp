/*
 * Validates and formats the values the install dialog's start view works with.
 * RefusedInstallFolder runs its checks in a fixed order and returns the first reason it finds. Its
 * last check compares the folder against the protected folders, which ProtectedFolders rebuilds
 * from the shell and the environment on every call; NormaliseFolder puts both sides into one form
 * so they can be compared. The remaining functions stand alone: the folder-picker result,
 * placeholder substitution, parsing the required byte count, free space and its message, and DPI
 * snapping.
 */
#include "installfolder.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <limits>
#include <vector>

#include "base/qelprocesstoolhelp.h"
#include "base/strconv.h"

namespace {

// Longest install folder (UTF-8 bytes) the install script accepts.
constexpr size_t kMaxFolderBytes = 200;

// Desktop, documents, favourites, start menu and its programs and startup folders, music,
// pictures, video, application data, templates, fonts, profile, Windows and system folders,
// Program Files and their common folders, send-to and recent.
constexpr int kProtectedShellFolders[] = {
    CSIDL_DESKTOP,         CSIDL_DESKTOPDIRECTORY,        CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_PERSONAL,        CSIDL_COMMON_DOCUMENTS,        CSIDL_FAVORITES,
    CSIDL_PROGRAMS,        CSIDL_STARTMENU,               CSIDL_STARTUP,
    CSIDL_COMMON_STARTMENU, CSIDL_COMMON_PROGRAMS,        CSIDL_COMMON_STARTUP,
    CSIDL_COMMON_FAVORITES, CSIDL_MYMUSIC,                CSIDL_MYPICTURES,
    CSIDL_MYVIDEO,         CSIDL_COMMON_MUSIC,            CSIDL_COMMON_PICTURES,
    CSIDL_COMMON_VIDEO,    CSIDL_APPDATA,                 CSIDL_LOCAL_APPDATA,
    CSIDL_COMMON_APPDATA,  CSIDL_TEMPLATES,               CSIDL_COMMON_TEMPLATES,
    CSIDL_FONTS,           CSIDL_PROFILE,                 CSIDL_WINDOWS,
    CSIDL_SYSTEM,          CSIDL_SYSTEMX86,               CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON,   CSIDL_PROGRAM_FILES_COMMONX86,
    CSIDL_SENDTO,          CSIDL_RECENT,
};

// Environment variables whose values are protected as well. A variable that is unset, empty or
// longer than MAX_PATH is skipped.
constexpr const wchar_t* kProtectedVariables[] = {
    L"SystemDrive",    L"SystemRoot",        L"windir",           L"ProgramFiles",
    L"ProgramFiles(x86)", L"ProgramW6432",   L"CommonProgramFiles", L"CommonProgramFiles(x86)",
    L"ProgramData",    L"ALLUSERSPROFILE",   L"PUBLIC",           L"USERPROFILE",
    L"APPDATA",        L"LOCALAPPDATA",      L"TEMP",             L"TMP",
};

// Lower case, forward slashes as backslashes, no trailing backslashes.
std::wstring NormaliseFolder(std::wstring path) {
  // Normalising "C:/Program Files/" gives "c:\program files". Lower-casing happens in place, so
  // the comparisons below ignore case.
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (!path.empty()) CharLowerBuffW(&path[0], static_cast<DWORD>(path.size()));
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

std::vector<std::wstring> ProtectedFolders() {
  std::vector<std::wstring> folders;
  for (int csidl : kProtectedShellFolders) {
    wchar_t folder[MAX_PATH] = {};
    // SHGFP_TYPE_CURRENT gives the folder's present location. A folder that fails or comes back
    // empty is left out, so not every CSIDL has to exist on the machine.
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder)) && folder[0])
      folders.push_back(NormaliseFolder(folder));
  }
  for (const wchar_t* name : kProtectedVariables) {
    wchar_t folder[MAX_PATH] = {};
    // GetEnvironmentVariableW returns the length without the terminator when the value fits. When
    // the buffer is too small it returns the size it would need, which is MAX_PATH or more, so the
    // bounds check below keeps only complete values.
    const DWORD length = GetEnvironmentVariableW(name, folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) folders.push_back(NormaliseFolder(folder));
  }
  return folders;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

}  // namespace

bool DirectoryUsable(const std::wstring& path) { return CreateDirectoryTree(path); }

std::wstring RefusedInstallFolder(const std::wstring& path) {
  if (path.empty()) return L"no folder";
  // The limit counts UTF-8 bytes, not characters. A path of 70 CJK characters takes 210 bytes and
  // is refused here.
  if (qel::WideToUtf8(path).size() > kMaxFolderBytes) return L"longer than 200 characters";
  // "c:\a" passes this check. "c:\" is too short, "c:\\a" has a second backslash at index 3, and
  // "\\server\share" does not start with a drive letter.
  if (path.size() < 4 || !IsDriveLetter(path[0]) || path[1] != L':' || path[2] != L'\\' || path[3] == L'\\')
    return L"not a full path below a drive";
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t c = path[i];
    // A colon is allowed only at index 1, the drive separator.
    if (c < 0x20 || c == 0x7F || wcschr(L"<>\"|?*", c) != nullptr || (c == L':' && i >= 2))
      return L"characters a folder name cannot hold";
  }
  const std::wstring normal = NormaliseFolder(path);
  size_t start = 0;
  // The loop walks the components between backslashes. It stops once start passes the end, that
  // is, after the last component. Empty components from doubled backslashes are skipped. For
  // "c:\app\..", the component ".." consists only of dots and is refused, and so are "name." and
  // "name ".
  while (start <= normal.size()) {
    size_t end = normal.find(L'\\', start);
    if (end == std::wstring::npos) end = normal.size();
    const std::wstring component = normal.substr(start, end - start);
    if (!component.empty() && (component.find_first_not_of(L'.') == std::wstring::npos ||
                               component.back() == L' ' || component.back() == L'.'))
      return L"a relative or trailing-dot component";
    start = end + 1;
  }
  for (const std::wstring& folder : ProtectedFolders()) {
    if (normal == folder) return L"a system, shell or profile folder";
    if (folder.size() > normal.size() && folder.compare(0, normal.size(), normal) == 0 &&
        folder[normal.size()] == L'\\')
      return L"holds a system, shell or profile folder";
  }
  return L"";
}

std::wstring AppendInstallBase(const std::wstring& picked, const std::wstring& base) {
  const size_t separator = picked.find_last_of(L"\\/");
  const std::wstring last = separator == std::wstring::npos ? picked : picked.substr(separator + 1);
  // The comparison is case-sensitive. With base "App", "D:\Games\App" is returned unchanged,
  // "D:\Games" becomes "D:\Games\App", "D:\" becomes "D:\App", and "D:\app" becomes "D:\app\App".
  if (last == base) return picked;
  std::wstring result = picked;
  if (result.empty() || (result.back() != L'\\' && result.back() != L'/')) result += L'\\';
  return result + base;
}

std::wstring SubstitutePlaceholder(const std::wstring& text,
                                   const std::function<std::wstring(const std::wstring& name)>& lookup) {
  // Only the first $…$ pair names the placeholder. In "$dir$\x\$dir$" both tokens are replaced by
  // lookup("dir"). In "$a$ $b$" only "$a$" is replaced.
  const size_t open = text.find(L'$');
  if (open == std::wstring::npos) return text;
  const size_t close = text.find(L'$', open + 1);
  if (close == std::wstring::npos) return text;
  const std::wstring name = text.substr(open + 1, close - open - 1);
  const std::wstring value = lookup(name);
  if (value.empty()) return text;
  const std::wstring token = L"$" + name + L"$";
  std::wstring result;
  size_t from = 0;
  // The search resumes after each replacement, so a value that itself contains the token is never
  // replaced again.
  for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, from)) {
    result.append(text, from, at - from);
    result += value;
    from = at + token.size();
  }
  result.append(text, from, std::wstring::npos);
  return result;
}

bool ParseByteCount(const std::wstring& text, uint64_t& bytes) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - L'0');
    // This check is true exactly when value * 10 + digit would exceed the 64-bit maximum. From
    // then on the value stays saturated at the maximum and the function still returns true. For
    // example, a 25-digit text yields the maximum.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      value = std::numeric_limits<uint64_t>::max();  // more than any volume holds
      continue;
    }
    value = value * 10 + digit;
  }
  bytes = value;
  return true;
}

uint64_t FreeBytesOfDrive(const std::wstring& folder) {
  const std::wstring drive = folder.substr(0, 2);
  ULARGE_INTEGER available{}, total{}, totalFree{};
  // The drive is given as "C:" without a backslash.
  if (!GetDiskFreeSpaceExW(drive.c_str(), &available, &total, &totalFree)) return 0;
  // This returns the volume's total free bytes, not the bytes available to the caller after
  // quotas.
  return totalFree.QuadPart;
}

std::wstring FreeSpaceMessage(uint64_t requiredBytes) {
  // The arithmetic is in float. For example, 1572864 bytes are 1.5 MiB and show as "1.50MB".
  const float mebibytes = static_cast<float>(requiredBytes) / 1024.0f / 1024.0f;
  wchar_t text[256];
  swprintf(text, 256, L"磁盘剩余可用空间不足,安装程序需要%0.2fMB的空间来完成安装！", static_cast<double>(mebibytes));
  return text;
}

// For example, 110 snaps to 96, 150 to 144, 200 to 192, and 72 stays 72.
int SnapDpi(int dpi) {
  if (dpi < 96) return dpi;
  if (dpi < 120) return 96;
  if (dpi < 144) return 120;
  if (dpi < 168) return 144;
  if (dpi < 192) return 168;
  return 192;
}
