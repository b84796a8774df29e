// Host functions: files and folders.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "base/qelprocesstoolhelp.h"
#include "base/trace.h"
#include "base/fileops.h"
#include "base/processexit.h"
#include "qelscriptengine/hostboundary.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

// Copy and move run with no progress window or confirmations and create target folders as needed.
// Error UI is not suppressed.
constexpr FILEOP_FLAGS kCopyMoveFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;          // 0x214
constexpr FILEOP_FLAGS kDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION;                                 // 0x14
// FOF_NOERRORUI is added, so a failed delete in Lua_DeleteFileEx shows no error box and simply
// yields false.
constexpr FILEOP_FLAGS kQuietDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;  // 0x614
// The shell's code for an invalid source or target path.
constexpr int kShellInvalidPath = 0x7C;

// "无法删除\"%s\"，可能是被占用，请关闭占用程序后点击重试或者点击忽略在卸载完成之后手动删除！"
constexpr wchar_t kLockedTextBefore[] = L"\x65E0\x6CD5\x5220\x9664\"";
// The prompt text is built as kLockedTextBefore, then the path as given, then kLockedTextAfter;
// the path ends up between the quotes.
constexpr wchar_t kLockedTextAfter[] =
    L"\"\xFF0C\x53EF\x80FD\x662F\x88AB\x5360\x7528\xFF0C\x8BF7\x5173\x95ED\x5360\x7528\x7A0B\x5E8F\x540E\x70B9"
    L"\x51FB\x91CD\x8BD5\x6216\x8005\x70B9\x51FB\x5FFD\x7565\x5728\x5378\x8F7D\x5B8C\x6210\x4E4B\x540E\x624B"
    L"\x52A8\x5220\x9664\xFF01";
// "提示"
constexpr wchar_t kLockedCaption[] = L"\x63D0\x793A";

using qel::PushBool;
using qel::TraceMissing;

// An empty path counts as missing without asking the shell.
bool Exists(const std::wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

// Shared by Lua_CopyFile and Lua_MoveFile. Arguments are (source, target), and one boolean is
// pushed. The source must exist, and a shell code of 0 is the only success.
int CopyOrMove(lua_State* L, bool move) {
  // Name used in the traces.
  const wchar_t* function = move ? L"Lua_MoveFile" : L"Lua_CopyFile";
  const std::wstring from = qel::ArgPath(L, 1);
  const std::wstring to = qel::ArgPath(L, 2);
  if (!Exists(from)) {
    TraceMissing(function, from);
    return PushBool(L, false);
  }
  // An empty target (missing, or too long once expanded) would make the shell use the current
  // directory.
  const int code = to.empty() ? kShellInvalidPath
                              : qel::ShellFileOperation(move ? FO_MOVE : FO_COPY, from, to, kCopyMoveFlags);
  // Any nonzero code, including kShellInvalidPath for an empty target, gives false, and the code
  // is traced in hex.
  if (code != 0) {
    TraceLine(move ? L"Move %s to %s failed!" : L"Copy %s to %s failed!", from.c_str(), to.c_str());
    TraceLine(L"SHFileOperation error code : %#x\r\n", code);
    return PushBool(L, false);
  }
  TraceLine(move ? L"Move %s to %s !" : L"Copy %s to %s !", from.c_str(), to.c_str());
  return PushBool(L, true);
}

// kDone means the path is gone; kRefused means DeletionTarget returned empty; kIgnored means the
// user chose Ignore; kNoBox covers any other box result, such as 0 when MessageBoxW fails.
enum class DeleteAnswer { kDone, kRefused, kIgnored, kNoBox };

// Deletes what `target` (checked by DeletionTarget) names: a folder by the walk that never
// follows a link, a file through the shell. Returns 0 on success, else the shell's code or the
// error of the first entry that stayed.
int DeleteOnce(const wchar_t* caller, const std::wstring& target, FILEOP_FLAGS flags) {
  // Folders skip the shell, so flags apply to files only.
  if (PathIsDirectoryW(target.c_str())) return static_cast<int>(qel::DeleteTarget(caller, target, nullptr));
  return qel::ShellFileOperation(FO_DELETE, target, std::wstring(), flags);
}

// Each round re-checks existence, so a Retry after the locking program closes ends in kDone once
// the path is gone. Abort ends the whole process with exit code 0.
DeleteAnswer DeleteAsking(const std::wstring& path) {
  // An empty path counts as already deleted.
  if (path.empty()) return DeleteAnswer::kDone;
  const std::wstring target = qel::DeletionTarget(L"Lua_DeleteFile", path);
  if (target.empty()) return DeleteAnswer::kRefused;
  for (;;) {
    if (!Exists(target)) return DeleteAnswer::kDone;
    const int code = DeleteOnce(L"Lua_DeleteFile", target, kDeleteFlags);
    if (code == 0) return DeleteAnswer::kDone;
    // The prompt shows the path as given, not the resolved target.
    const std::wstring text = kLockedTextBefore + path + kLockedTextAfter;
    const int answer = MessageBoxW(nullptr, text.c_str(), kLockedCaption, MB_ABORTRETRYIGNORE | MB_ICONQUESTION);
    if (answer == IDABORT) qel::EndProcess(0);
    if (answer == IDRETRY) continue;
    TraceLine(L"Delete %s failed!\r\n", path.c_str());
    TraceLine(L"SHFileOperation error code : %#x\r\n", code);
    // Lua_DeleteFile counts Ignore as success; kNoBox and kRefused count as failure.
    return answer == IDIGNORE ? DeleteAnswer::kIgnored : DeleteAnswer::kNoBox;
  }
}

void DeleteFileReporting(const std::wstring& path, ScriptCallback* callback) {
  // The callback is called only when one is present and valid, and it gets the error of the failed
  // DeleteFileW.
  if (!DeleteFileW(path.c_str()) && callback && callback->IsValid()) callback->Call(path, GetLastError());
}

}  // namespace

// An existing path returns true without creating anything. Success is judged by whether the path
// exists afterwards, not by what CreateDirectoryTree returns.
int Lua_CreateDirectory(lua_State* L) {
  const std::wstring path = qel::ArgPath(L, 1);
  if (Exists(path)) return PushBool(L, true);
  CreateDirectoryTree(path);
  if (Exists(path)) {
    TraceLine(L"Create Directory %s!\r\n", path.c_str());
    return PushBool(L, true);
  }
  TraceMissing(L"Lua_CreateDirectory", path);
  return PushBool(L, false);
}

int Lua_CopyFile(lua_State* L) {
  return CopyOrMove(L, false);
}

int Lua_MoveFile(lua_State* L) {
  return CopyOrMove(L, true);
}

int Lua_RenameFile(lua_State* L) {
  const std::wstring from = qel::ArgPath(L, 1);
  const std::wstring to = qel::ArgPath(L, 2);
  if (!Exists(from)) {
    TraceMissing(L"Lua_RenameFile", from);
    return PushBool(L, false);
  }
  // MOVEFILE_REPLACE_EXISTING overwrites an existing target file. Without MOVEFILE_COPY_ALLOWED, a
  // move to another volume fails instead of copying.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    TraceLine(L"MoveFile %s to %s failed!", from.c_str(), to.c_str());
    return PushBool(L, false);
  }
  TraceLine(L"MoveFile %s to %s !", from.c_str(), to.c_str());
  return PushBool(L, true);
}

int Lua_DeleteFile(lua_State* L) {
  const DeleteAnswer answer = DeleteAsking(qel::ArgPath(L, 1));
  // Ignore counts as true, so the script goes on even though the path may remain.
  return PushBool(L, answer == DeleteAnswer::kDone || answer == DeleteAnswer::kIgnored);
}

// The same checks as DeleteAsking, but with no prompt and no retry. An empty path, or a target
// that is already gone, counts as success.
int Lua_DeleteFileEx(lua_State* L) {
  const std::wstring path = qel::ArgPath(L, 1);
  if (path.empty()) return PushBool(L, true);
  const std::wstring target = qel::DeletionTarget(L"Lua_DeleteFileEx", path);
  if (target.empty()) return PushBool(L, false);
  if (!Exists(target)) return PushBool(L, true);
  return PushBool(L, DeleteOnce(L"Lua_DeleteFileEx", target, kQuietDeleteFlags) == 0);
}

// Arguments are (variable name, CSIDL). The folder path is stored in this process's environment
// under that name.
int Lua_RegVarByCSIDL(lua_State* L) {
  const std::wstring name = qel::ArgString(L, 1);
  const int folderId = qel::ArgInteger(L, 2);
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, folderId, FALSE)) {
    // The error is read before TraceLine runs.
    const DWORD error = GetLastError();
    TraceLine(L"SHGetSpecialFolderPathW csidl=%d failed!\r\n", folderId);
    TraceLocation(error);
    return PushBool(L, false);
  }
  if (!SetEnvironmentVariableW(name.c_str(), folder)) {
    TraceFailure(L"SetEnvironmentVariableW failed!");
    return PushBool(L, false);
  }
  return PushBool(L, true);
}

int Lua_DelFileRecursive(lua_State* L) {
  TraceLine(L"Lua_DelFileRecursive");
  const std::wstring path = qel::ArgPath(L, 1);
  if (path.empty()) return PushBool(L, true);
  const std::wstring target = qel::DeletionTarget(L"QELScriptEngine::DeleteDirectories", path);
  // A refused target, and each completed delete, push nothing. Only an empty or missing path
  // pushes true.
  if (target.empty()) return 0;
  if (!Exists(target)) return PushBool(L, true);
  if (PathIsDirectoryW(target.c_str())) {
    TraceLine(L"PathIsDirectoryW");
    qel::DeleteDirectories(target);
  } else {
    TraceLine(L"Path is file!");
    DeleteFileReporting(target, nullptr);
  }
  return 0;
}

int Lua_DelFileRecursiveEx(lua_State* L) {
  TraceLine(L"Lua_DelFileRecursiveEx");
  // The callback is the call's last argument; taking it off the stack leaves the path in place.
  ScriptCallback callback = ScriptCallback::FromStackTop(L);
  const std::wstring path = qel::ArgPath(L, 1);
  if (path.empty()) return PushBool(L, true);
  const std::wstring target = qel::DeletionTarget(L"QELScriptEngine::DeleteDirectoriesEx", path);
  if (target.empty()) return 0;
  if (!Exists(target)) return PushBool(L, true);
  if (PathIsDirectoryW(target.c_str())) {
    TraceLine(L"PathIsDirectoryW");
    qel::FileErrorCallback onFileError;
    if (callback.IsValid()) {
      onFileError = [&callback](const std::wstring& file, DWORD error) { callback.Call(file, error); };
    }
    qel::DeleteDirectoriesEx(target, onFileError);
  } else {
    TraceLine(L"Path is file!");
    // Files get the same callback, with DeleteFileW's error.
    DeleteFileReporting(target, &callback);
  }
  return 0;
}

int Lua_DeleteFileAfterReboot(lua_State* L) {
  TraceLine(L"Lua_DeleteFileAfterReboot");
  const std::wstring path = qel::ArgPath(L, 1);
  if (!Exists(path)) return PushBool(L, true);
  // A null target with MOVEFILE_DELAY_UNTIL_REBOOT schedules deletion at the next boot. A path
  // that is already missing counts as success.
  if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    TraceFailure(L"MoveFileEx(MOVEFILE_DELAY_UNTIL_REBOOT) failed!");
    return PushBool(L, false);
  }
  return PushBool(L, true);
}

int Lua_GetModuleFileName(lua_State* L) {
  HMODULE module = nullptr;
  // With no argument, or a module that is not loaded, the handle is null and the running
  // executable's path is returned.
  if (lua_gettop(L) >= 1) module = GetModuleHandleW(qel::ArgString(L, 1).c_str());
  // A path longer than the usual 260 units is read whole rather than cut.
  std::vector<wchar_t> buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (got == 0) {
      TraceFailure(L"GetModuleFileNameW failed!");
      buffer[0] = L'\0';
      break;
    }
    // A truncated read returns the full buffer size, which makes the buffer grow. The sizes go
    // 260, 1040, 4160, 16640, 66560, and the loop stops at that last size whether or not the path
    // fit, so there are at most four regrowths.
    if (got < buffer.size() || buffer.size() >= 32768) break;
    buffer.assign(buffer.size() * 4, L'\0');
  }
  return qel::PushWide(L, buffer.data());
}

int Lua_GetTempFileName(lua_State* L) {
  const std::wstring folder = qel::ArgPath(L, 1);
  const std::wstring prefix = qel::ArgString(L, 2);
  wchar_t name[MAX_PATH] = {};
  // An empty folder would mean the current directory.
  if (folder.empty() || !GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, name)) {
    // The empty-folder case never calls the API, so a last error is set here before tracing.
    if (folder.empty()) SetLastError(ERROR_PATH_NOT_FOUND);
    TraceFailure(L"GetTempFileNameW failed!");
    lua_pushnil(L);
    return 1;
  }
  return qel::PushWide(L, name);
}

int Lua_GetTempPath(lua_State* L) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  // A length of MAX_PATH or more means the buffer was too small.
  if (length == 0 || length >= MAX_PATH) {
    TraceLine(L"GetTempPath Failed!");
    return qel::PushWide(L, L"");
  }
  wchar_t local[MAX_PATH] = {};
  // Local AppData is returned whenever it is found; the temp path is only the fallback.
  if (!SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE)) {
    TraceLine(L"Get Local AppData Failed!");
    return qel::PushWide(L, buffer);
  }
  return qel::PushWide(L, local);
}

int Lua_ExpandEnv(lua_State* L) {
  // ArgPath expands the argument, so the expanded text is returned.
  return qel::PushWide(L, qel::ArgPath(L, 1));
}

int Lua_PathFileExists(lua_State* L) {
  return PushBool(L, Exists(qel::ArgString(L, 1)));
}

int Lua_PathYetAnotherMakeUniqueName(lua_State* L) {
  const std::wstring path = qel::ArgString(L, 1);
  wchar_t unique[MAX_PATH + 1] = {};
  // The shell writes at most MAX_PATH units; a longer template has no answer. The shell takes the
  // folder and the file's own name as the short and the long template (given the whole path and
  // no templates, Wine appends "(null)").
  std::wstring folder = path;
  const size_t cut = path.find_last_of(L"\\/");
  // For example, "C:\a.txt" has cut 2, so the folder is "C:\". "C:\dir\a.txt" gives "C:\dir".
  // "a.txt" gives an empty folder, and therefore an empty result.
  folder.resize(cut == std::wstring::npos ? 0 : cut == 2 && path[1] == L':' ? 3 : cut);  // "C:\x" -> "C:\"
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  if (path.empty() || path.size() >= MAX_PATH || folder.empty() || name.empty() ||
      !PathYetAnotherMakeUniqueName(unique, folder.c_str(), name.c_str(), name.c_str()))
    unique[0] = L'\0';
  return qel::PushWide(L, unique);
}
