/*
 * Decides which paths a deletion may touch and deletes them, plus whole-file reading, path
 * expansion and single-path shell operations. A path first goes through DeletionTarget, which
 * accepts only plain full spellings, normalises them with NormalizePath and refuses anything
 * IsProtectedFolder matches; DeleteTarget then removes exactly that normalised path.
 * IsProtectedFolder compares by name against a protected list rebuilt on every call by
 * ProtectedFolders, and, when the name check passes, by volume serial number and file index so
 * other spellings are caught too. DeleteFolderTree walks depth first, removes folder links as
 * links without entering them, and keeps only the first error.
 */
#include "base/fileops.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <vector>

#include "base/scoped.h"
#include "base/trace.h"

namespace qel {
namespace {

// The absolute form of a path, in its long form when it exists, without a trailing separator
// (except for a drive root such as "C:\"); "" when the path cannot be made absolute.
std::wstring NormalizePath(const std::wstring& path);

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// Ordinal comparison ignoring case, as the file system compares names.
bool EqualNoCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
  return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return EqualNoCase(a.c_str(), a.size(), b.c_str(), b.size());
}

// `folder` is `inner` itself or one of its ancestors.
bool IsSameOrAncestor(const std::wstring& folder, const std::wstring& inner) {
  if (folder.empty() || inner.size() < folder.size()) return false;
  // Only the first folder.size() units of `inner` are compared; the next check makes sure the
  // match ends at a name boundary.
  if (!EqualNoCase(folder.c_str(), folder.size(), inner.c_str(), folder.size())) return false;
  // The match must end at a separator: "C:\Users" matches "C:\Users\a" but not "C:\UsersX". A
  // folder ending in "\" (a drive root such as "C:\") already supplies the boundary itself.
  return inner.size() == folder.size() || inner[folder.size()] == L'\\' || folder.back() == L'\\';
}

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\server\share" -> "\\server\share", so that the usual path
// functions see the path in its ordinary form.
std::wstring WithoutLongPrefix(const std::wstring& path) {
  // "\\?\UNC\" is 8 units, so "\\?\UNC\srv\share" keeps "srv\share" behind a fresh "\\".
  if (StartsWith(path, L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  // Only a drive spelling ("\\?\C:...", colon at index 5) is unwrapped; volume GUID and other
  // device forms are returned unchanged.
  if (StartsWith(path, L"\\\\?\\") && path.size() >= 6 && path[5] == L':') return path.substr(4);
  return path;
}

bool IsRootPath(const std::wstring& normalized) {
  if (normalized.empty()) return false;
  if (PathIsRootW(normalized.c_str())) return true;
  // A volume mounted into a folder is a root as well.
  std::vector<wchar_t> volume(normalized.size() + 2, L'\0');
  if (GetVolumePathNameW(normalized.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
    std::wstring root(volume.data());
    while (root.size() > 3 && root.back() == L'\\') root.pop_back();
    if (SamePath(root, normalized)) return true;
  }
  return false;
}

void AddProtected(std::vector<std::wstring>& list, const std::wstring& path) {
  // Relative results (an unset or odd variable) are skipped so they never resolve against the
  // current directory.
  if (path.empty() || PathIsRelativeW(path.c_str())) return;
  std::wstring normalized = NormalizePath(path);
  if (!normalized.empty()) list.push_back(std::move(normalized));
}

// The folders that a deletion must never remove, read afresh for every check (the scripts change
// environment variables while they run, and the shell folders are per user).
std::vector<std::wstring> ProtectedFolders() {
  static const int kShellFolders[] = {
      CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_FONTS, CSIDL_RESOURCES,
      CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86,
      CSIDL_PROFILE, CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS,
      CSIDL_MYMUSIC, CSIDL_COMMON_MUSIC, CSIDL_MYPICTURES, CSIDL_COMMON_PICTURES, CSIDL_MYVIDEO, CSIDL_COMMON_VIDEO,
      CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU,
      CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_STARTUP, CSIDL_COMMON_STARTUP, CSIDL_FAVORITES,
      CSIDL_COMMON_FAVORITES, CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES, CSIDL_SENDTO, CSIDL_RECENT, CSIDL_NETHOOD,
      CSIDL_PRINTHOOD, CSIDL_INTERNET_CACHE, CSIDL_COOKIES, CSIDL_HISTORY, CSIDL_ADMINTOOLS,
      CSIDL_COMMON_ADMINTOOLS, CSIDL_CDBURN_AREA,
  };
  static const KNOWNFOLDERID* const kKnownFolders[] = {
      &FOLDERID_Downloads, &FOLDERID_PublicDownloads, &FOLDERID_Public, &FOLDERID_UserProfiles,
      &FOLDERID_SavedGames, &FOLDERID_Contacts, &FOLDERID_Links, &FOLDERID_SavedSearches,
      &FOLDERID_LocalAppDataLow, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesCommonX64,
  };
  static const wchar_t* const kVariables[] = {
      L"SystemRoot", L"windir", L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"CommonProgramFiles",
      L"CommonProgramFiles(x86)", L"CommonProgramW6432", L"ProgramData", L"ALLUSERSPROFILE", L"PUBLIC",
      L"USERPROFILE", L"APPDATA", L"LOCALAPPDATA", L"TEMP", L"TMP",
  };
  // Keeps the caller's last error although the shell and environment calls below overwrite it.
  const LastErrorKeeper keep;
  std::vector<std::wstring> list;
  wchar_t buffer[MAX_PATH + 1];
  for (int id : kShellFolders) {
    buffer[0] = L'\0';
    // CSIDL_FLAG_DONT_VERIFY yields the path even when the folder does not exist yet, so a
    // later-created folder is still protected.
    SHGetFolderPathW(nullptr, id | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, buffer);
    // Guarantees termination whatever the call left in the buffer; on failure the buffer stays
    // empty and AddProtected skips it.
    buffer[MAX_PATH] = L'\0';
    AddProtected(list, buffer);
  }
  for (const KNOWNFOLDERID* id : kKnownFolders) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    // The known-folder string is freed with CoTaskMemFree whether or not the call succeeded.
    const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(path, &CoTaskMemFree);
    if (SUCCEEDED(hr) && path) AddProtected(list, path);
  }
  for (const wchar_t* name : kVariables) {
    wchar_t value[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    // A result of MAX_PATH or more is the size needed for a value that did not fit, so a cut value
    // is never added.
    if (length > 0 && length < MAX_PATH) AddProtected(list, value);
  }
  UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) AddProtected(list, buffer);
  length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) AddProtected(list, buffer);
  length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) AddProtected(list, buffer);
  length = GetSystemWow64DirectoryW(buffer, MAX_PATH);
  if (length > 0 && length < MAX_PATH) AddProtected(list, buffer);
  // GetTempPathW is given MAX_PATH + 1 units and returns the length without terminator, so
  // anything up to MAX_PATH fit; its trailing "\" is removed by NormalizePath.
  const DWORD tempLength = GetTempPathW(MAX_PATH + 1, buffer);
  if (tempLength > 0 && tempLength <= MAX_PATH) AddProtected(list, buffer);
  return list;
}

DWORD ReportFileError(const FileErrorCallback* onFileError, const std::wstring& path, DWORD error) {
  // Both a null pointer and an empty std::function mean nobody listens; the error is returned
  // either way so callers can record it.
  if (onFileError && *onFileError) (*onFileError)(path, error);
  return error;
}

DWORD DeleteOneFile(const std::wstring& path, DWORD attributes, const FileErrorCallback* onFileError) {
  // Clears read-only first, since DeleteFileW does not remove a read-only file.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!DeleteFileW(path.c_str())) return ReportFileError(onFileError, path, GetLastError());
  return ERROR_SUCCESS;
}

// A junction or a symbolic link to a folder: the link goes, its target is never entered.
DWORD RemoveFolderLink(const std::wstring& path, const FileErrorCallback* onFileError) {
  LeaveDirectory(path);
  if (!RemoveDirectoryW(path.c_str())) return ReportFileError(onFileError, path, GetLastError());
  return ERROR_SUCCESS;
}

// `folder` is absolute and has no trailing separator. Returns the error of the first entry that
// could not be deleted (0 when there was none).
DWORD DeleteFolderTree(const wchar_t* operation, const std::wstring& folder, const FileErrorCallback* onFileError) {
  DWORD firstError = ERROR_SUCCESS;
  // Records only the first failure; later failures are still reported to the callback but do not
  // change the result.
  auto note = [&firstError](DWORD error) {
    if (firstError == ERROR_SUCCESS) firstError = error;
  };
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*.*").c_str(), &entry));
  // An unreadable folder is left in place and its error returned without trying RemoveDirectoryW.
  if (!find) return GetLastError();
  do {
    const std::wstring name = entry.cFileName;
    const std::wstring full = folder + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // "." and ".." would otherwise recurse into the folder itself or its parent.
      if (name == L"." || name == L"..") continue;
      // Directory reparse points (junctions, folder symlinks) are removed as links so the walk
      // never deletes outside the tree.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        note(RemoveFolderLink(full, onFileError));
      } else {
        TraceLine(L"%s %s", operation, full.c_str());
        // Recursion continues after a failing child so that as much as possible is removed.
        note(DeleteFolderTree(operation, full, onFileError));
      }
    } else {
      note(DeleteOneFile(full, entry.dwFileAttributes, onFileError));
    }
  } while (FindNextFileW(find.get(), &entry));
  // The search is closed before the folder itself is removed, so this walk no longer holds it
  // open.
  find.reset();
  // Moves the process out of the folder if it is the current directory, which would otherwise keep
  // it from being removed.
  LeaveDirectory(folder);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  // Only the read-only bit is cleared; the other attributes are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(folder.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  // A folder that still holds an undeletable file stays.
  if (!RemoveDirectoryW(folder.c_str())) note(GetLastError());
  return firstError;
}

// ---------------------------------------------------------------- what a deletion may touch

struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

// The volume serial number and file index of an existing file or folder: the same for every
// spelling of it (short names, another drive letter onto the same folder, device paths).
bool IdentityOf(const std::wstring& path, FileIdentity* identity) {
  // Access 0 with FILE_FLAG_BACKUP_SEMANTICS opens folders as well as files for querying only, and
  // full sharing avoids blocking other users of the file.
  UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info = {};
  // A missing or unopenable path has no identity, which callers treat as "no match".
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return false;
  identity->volume = info.dwVolumeSerialNumber;
  identity->indexHigh = info.nFileIndexHigh;
  identity->indexLow = info.nFileIndexLow;
  return true;
}

std::wstring ParentOf(const std::wstring& path) {
  std::vector<wchar_t> parent(path.begin(), path.end());
  parent.push_back(L'\0');
  // At a root PathRemoveFileSpecW changes nothing; that case, like failure, yields "" to end the
  // walk.
  if (!PathRemoveFileSpecW(parent.data())) return {};
  std::wstring result(parent.data());
  // Example: "C:\Users\a" gives "C:\Users", then "C:\", then "" because "C:\" is its own parent.
  return result == path ? std::wstring() : result;
}

// `folder` or one of its ancestors has the identity `target`.
bool IdentityOnChain(const std::wstring& folder, const FileIdentity& target, std::vector<std::wstring>& seen) {
  // Walks from the protected folder up to its root; a match means the target is that folder or an
  // ancestor of it under another spelling.
  for (std::wstring step = folder; !step.empty(); step = ParentOf(step)) {
    bool known = false;
    for (const std::wstring& s : seen) known = known || SamePath(s, step);
    // `seen` is shared across all protected folders, so a common ancestor such as "C:\Users" is
    // opened only once per check.
    if (known) continue;
    seen.push_back(step);
    FileIdentity identity;
    if (IdentityOf(step, &identity) && identity == target) return true;
  }
  return false;
}

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "X:\..." (also "X:/...").
bool IsDriveAbsolute(const std::wstring& path) {
  // Requires "\" after the colon; PlainFullSpelling turns "/" into "\" before calling this.
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
}

enum class Spelling { kFull, kRelative, kOther };

// `path` in its ordinary full form ("X:\..." or "\\server\share\..."); the two device prefixes
// that only switch off the path parsing are taken off. Anything else is no plain full path.
Spelling PlainFullSpelling(const std::wstring& path, std::wstring* plain) {
  std::wstring s = path;
  for (wchar_t& c : s)
    if (c == L'/') c = L'\\';
  // "\\?\" and "\\.\" are both four units long, so substr(4) removes either prefix.
  if (StartsWith(s, L"\\\\?\\") || StartsWith(s, L"\\\\.\\")) {
    const std::wstring rest = s.substr(4);
    // "\\?\UNC\srv\share" becomes "\\srv\share" and is then checked as a share path below.
    if (rest.size() > 4 && EqualNoCase(rest.c_str(), 4, L"UNC\\", 4)) s = L"\\\\" + rest.substr(4);
    else if (IsDriveAbsolute(rest)) s = rest;
    else return Spelling::kOther;  // a volume, a device, or a drive without its root
  }
  size_t namesFrom = 0;
  if (IsDriveAbsolute(s)) {
    // Skips "X:" so that the drive's own colon is not taken for a stream name.
    namesFrom = 2;
  } else if (StartsWith(s, L"\\\\")) {
    const size_t serverEnd = s.find(L'\\', 2);
    // Needs a non-empty server and a non-empty share: "\\srv" and "\\\srv" and "\\srv\\x" are all
    // refused.
    if (s.size() < 3 || s[2] == L'\\' || serverEnd == std::wstring::npos || serverEnd + 1 >= s.size() ||
        s[serverEnd + 1] == L'\\')
      return Spelling::kOther;
  } else {
    return Spelling::kRelative;
  }
  // A colon names an alternate data stream (or a device); wildcards would make the shell match.
  if (s.find_first_of(L":*?\"<>|", namesFrom) != std::wstring::npos) return Spelling::kOther;
  *plain = std::move(s);
  return Spelling::kFull;
}

std::wstring NormalizePath(const std::wstring& path) {
  if (path.empty()) return {};
  const std::wstring plain = WithoutLongPrefix(path);
  // With no buffer, GetFullPathNameW returns the size needed including the terminator; this also
  // resolves "." and "..".
  const DWORD needed = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> full(needed + 1, L'\0');
  const DWORD got = GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A result that no longer fits (the current directory changed between the two calls) is refused
  // rather than cut.
  if (got == 0 || got >= full.size()) return {};
  std::wstring result(full.data(), got);
  const DWORD longNeeded = GetLongPathNameW(result.c_str(), nullptr, 0);
  // GetLongPathNameW fails for a path that does not exist; the full form is then kept as it is.
  if (longNeeded > 0) {
    std::vector<wchar_t> longForm(longNeeded + 1, L'\0');
    const DWORD longGot = GetLongPathNameW(result.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
    if (longGot > 0 && longGot < longForm.size()) result.assign(longForm.data(), longGot);
  }
  while (result.size() > 3 && (result.back() == L'\\' || result.back() == L'/')) result.pop_back();
  return result;
}

}  // namespace

bool IsProtectedFolder(const std::wstring& path) {
  const std::wstring normalized = NormalizePath(path);
  // A path that cannot be made absolute is not protected here; DeletionTarget has already refused
  // such paths.
  if (normalized.empty()) return false;
  if (IsRootPath(normalized)) return true;
  const LastErrorKeeper keep;
  const std::vector<std::wstring> folders = ProtectedFolders();
  bool found = false;
  // Matches when the path is a protected folder or one of its ancestors; a path inside a protected
  // folder is not matched.
  for (const std::wstring& folder : folders) found = found || IsSameOrAncestor(normalized, folder);
  FileIdentity target;
  // The identity comparison runs only when the name check found nothing and the path exists, since
  // it opens every ancestor of every protected folder.
  if (!found && IdentityOf(normalized, &target)) {
    std::vector<std::wstring> seen;
    for (const std::wstring& folder : folders) found = found || IdentityOnChain(folder, target, seen);
  }
  return found;
}

std::wstring DeletionTarget(const wchar_t* caller, const std::wstring& path) {
  std::wstring plain;
  // The spelling is judged on the caller's argument before normalising, so a relative path is
  // never resolved against the current directory.
  switch (PlainFullSpelling(path, &plain)) {
    case Spelling::kRelative:
      TraceLine(L"%s: %s is not a full path, it is not deleted!\r\n", caller, path.c_str());
      return {};
    case Spelling::kOther:
      TraceLine(L"%s: %s is not a plain file path, it is not deleted!\r\n", caller, path.c_str());
      return {};
    case Spelling::kFull:
      break;
  }
  const std::wstring target = NormalizePath(plain);
  if (target.empty()) {
    TraceLine(L"%s: %s is not a full path, it is not deleted!\r\n", caller, path.c_str());
    return {};
  }
  // The protection check runs on the normalised form, which is also what gets deleted.
  if (IsProtectedFolder(target)) {
    TraceLine(L"%s: %s is a system, user or shell folder, it is not deleted!\r\n", caller, path.c_str());
    return {};
  }
  return target;
}

DWORD DeleteTarget(const wchar_t* operation, const std::wstring& target, const FileErrorCallback* onFileError) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // A missing target counts as deleted; any other failure to read its attributes is returned.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  DWORD error = ERROR_SUCCESS;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) error = DeleteOneFile(target, attributes, onFileError);
  else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) error = RemoveFolderLink(target, onFileError);
  else error = DeleteFolderTree(operation, target, onFileError);
  // Even when every call succeeded, something can still be at the path; that is reported as
  // ERROR_DIR_NOT_EMPTY so callers never see 0 while the target remains.
  if (error == ERROR_SUCCESS && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    error = ERROR_DIR_NOT_EMPTY;
  return error;
}

void DeleteDirectories(const std::wstring& path) {
  TraceLine(L"%s %s", L"QELScriptEngine::DeleteDirectories", path.c_str());
  const std::wstring target = DeletionTarget(L"QELScriptEngine::DeleteDirectories", path);
  // Deletes only the normalised target and passes no callback; the result is discarded.
  if (!target.empty()) DeleteTarget(L"QELScriptEngine::DeleteDirectories", target, nullptr);
}

void DeleteDirectoriesEx(const std::wstring& path, const FileErrorCallback& onFileError) {
  TraceLine(L"%s %s", L"QELScriptEngine::DeleteDirectoriesEx", path.c_str());
  const std::wstring target = DeletionTarget(L"QELScriptEngine::DeleteDirectoriesEx", path);
  // The callback is passed by address; an empty std::function is ignored by ReportFileError.
  if (!target.empty()) DeleteTarget(L"QELScriptEngine::DeleteDirectoriesEx", target, &onFileError);
}

void LeaveDirectory(const std::wstring& path) {
  // Called without a buffer, GetCurrentDirectoryW returns the size needed including the
  // terminator.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return;
  std::vector<wchar_t> current(needed + 1, L'\0');
  const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
  // A result at least as large as the buffer means the directory changed between calls; the
  // process is then left where it is.
  if (got == 0 || got >= current.size()) return;
  std::wstring here(current.data(), got);
  while (here.size() > 3 && here.back() == L'\\') here.pop_back();
  std::wstring target = path;
  while (target.size() > 3 && target.back() == L'\\') target.pop_back();
  // The two are compared by name only, ignoring case, after trailing separators are trimmed from
  // both.
  if (!SamePath(here, target)) return;
  std::vector<wchar_t> parent(target.begin(), target.end());
  parent.push_back(L'\0');
  PathRemoveFileSpecW(parent.data());
  // An empty parent (the path had no folder part) leaves the current directory unchanged.
  if (parent[0] != L'\0' && !SetCurrentDirectoryW(parent.data())) TraceFailure(L"SetCurrentDirectoryW failed!");
}

int ShellFileOperation(UINT operation, const std::wstring& from, const std::wstring& to, FILEOP_FLAGS flags) {
  // Both lists are single paths ended by two zero units.
  std::wstring fromList = from;
  // The string's own terminator follows the two appended zeros, so the list stays
  // double-terminated even for an empty path.
  fromList.append(2, L'\0');
  std::wstring toList = to;
  toList.append(2, L'\0');
  SHFILEOPSTRUCTW request = {};
  request.hwnd = nullptr;
  request.wFunc = operation;
  request.pFrom = fromList.c_str();
  // The shell reads pTo only for copy and move; other operations get null.
  request.pTo = (operation == FO_COPY || operation == FO_MOVE) ? toList.c_str() : nullptr;
  request.fFlags = flags;
  return SHFileOperationW(&request);
}

std::wstring ExpandEnvPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD needed = ExpandEnvironmentStringsW(path.c_str(), buffer, MAX_PATH);
  // The return value counts the terminator, so anything above MAX_PATH means the expansion did not
  // fit and is refused instead of cut.
  if (needed == 0 || needed > MAX_PATH) return std::wstring();
  return std::wstring(buffer);
}

ReadWholeFileResult ReadWholeFile(const std::wstring& path, uint64_t maxBytes, std::string& out) {
  out.clear();
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ReadWholeFileResult::kCannotOpen;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return ReadWholeFileResult::kCannotRead;
  // ReadFile takes a DWORD count, so sizes of MAXDWORD or more are refused even when `maxBytes`
  // allows them.
  if (static_cast<uint64_t>(size.QuadPart) > maxBytes || size.QuadPart >= MAXDWORD) return ReadWholeFileResult::kTooLarge;
  out.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  // An empty file succeeds without calling ReadFile.
  if (!out.empty() &&
      (!ReadFile(file.get(), out.data(), static_cast<DWORD>(out.size()), &got, nullptr) || got != out.size())) {
    out.clear();
    return ReadWholeFileResult::kCannotRead;
  }
  return ReadWholeFileResult::kOk;
}

}  // namespace qel
