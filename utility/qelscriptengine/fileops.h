#pragma once
// File operations shared by the file host functions: recursive deletion of folder trees, the
// folders that a deletion must never remove, and single-path shell file operations.
#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

namespace qel {

// Called with the full path of every file (or folder link) that a tree deletion cannot remove and
// the error code of the failing call.
using FileErrorCallback = std::function<void(const std::wstring& path, DWORD error)>;

// Deletes a folder tree, or a single file, reporting nothing. Links to folders (junctions and
// symbolic links) inside the tree are removed as links; what they point to is never entered.
// A path that is protected (IsProtectedFolder) is refused with a trace and left untouched.
void DeleteDirectories(const std::wstring& path);
// The same; `onFileError` (may be empty) hears of every entry whose deletion fails.
void DeleteDirectoriesEx(const std::wstring& path, const FileErrorCallback& onFileError);
// When the process's current directory is `path`, makes the parent of `path` the current
// directory, so that the folder can be removed.
void LeaveDirectory(const std::wstring& path);

// The absolute form of a path, in its long form when it exists, without a trailing separator
// (except for a drive root such as "C:\"); "" when the path cannot be made absolute.
std::wstring NormalizePath(const std::wstring& path);
// True for a drive, volume or share root, the Windows and system folders, the program-files
// folders, the user and shell folders (profile, desktop, documents, application data, start
// menu, temporary folder, ...) and every folder that contains one of them.
bool IsProtectedFolder(const std::wstring& path);
// When `path` names a protected folder: traces the refusal on behalf of `caller` and returns true.
bool RefuseProtectedFolder(const wchar_t* caller, const std::wstring& path);

// One SHFileOperationW request without an owner window, for one source path and, for copy and
// move, one target path. Returns the shell's result code (0 on success).
int ShellFileOperation(UINT operation, const std::wstring& from, const std::wstring& to, FILEOP_FLAGS flags);

}  // namespace qel
