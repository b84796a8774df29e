#pragma once
// File operations shared by the file host functions and the uninstaller: the guard that decides
// what a deletion may touch, recursive deletion of folder trees that never follows a link,
// single-path shell file operations, and reading a whole file.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qel {

// Expands environment variables of a path argument into at most 260 UTF-16 units (terminator
// included). An expansion that yields no text, or does not fit, gives the empty string: a longer
// path is never cut into a different, shorter one.
std::wstring ExpandEnvPath(const std::wstring& path);

// Called with the full path of every file (or folder link) that a tree deletion cannot remove and
// the error code of the failing call.
using FileErrorCallback = std::function<void(const std::wstring& path, DWORD error)>;

// The path that a deletion may work on: `path` made absolute, "." and ".." resolved, in its long
// form, without a trailing separator. "" (with a trace naming `caller`) when it must not be
// deleted:
// - it is empty, relative or drive-relative ("C:", "C:.", "C:foo", "foo", "\foo"), names an
//   alternate data stream, or uses a device or volume spelling other than "\\?\X:\..." and
//   "\\.\X:\..." (those two are read as "X:\...");
// - it is protected (IsProtectedFolder).
// Callers delete exactly the returned path, never their argument.
std::wstring DeletionTarget(const wchar_t* caller, const std::wstring& path);

// True for a drive, volume or share root, the Windows and system folders, the program-files
// folders, the user and shell folders (profile, desktop, documents, application data, start
// menu, temporary folder, ...) and every folder that contains one of them. The folder is compared
// by identity (volume serial number and file index) as well as by name, so other spellings of a
// protected folder (short names, a second drive letter onto the same folder, device paths) are
// protected too. `path` must be absolute.
bool IsProtectedFolder(const std::wstring& path);

// Deletes a folder tree, or a single file, reporting nothing. Links to folders (junctions and
// symbolic links) inside the tree are removed as links; what they point to is never entered.
// The path goes through DeletionTarget first; a refused path is left untouched.
void DeleteDirectories(const std::wstring& path);
// The same; `onFileError` (may be empty) hears of every entry whose deletion fails.
void DeleteDirectoriesEx(const std::wstring& path, const FileErrorCallback& onFileError);
// Deletes what `target` (a result of DeletionTarget) names: a file, a folder link (as a link) or
// a folder tree (by the same walk). `operation` names the walk in the trace. Returns 0 when
// nothing is left at `target`, otherwise the error code of the first entry that could not be
// deleted (or of the final check).
DWORD DeleteTarget(const wchar_t* operation, const std::wstring& target, const FileErrorCallback* onFileError);
// When the process's current directory is `path`, makes the parent of `path` the current
// directory, so that the folder can be removed.
void LeaveDirectory(const std::wstring& path);

// One SHFileOperationW request without an owner window, for one source path and, for copy and
// move, one target path. Returns the shell's result code (0 on success).
int ShellFileOperation(UINT operation, const std::wstring& from, const std::wstring& to, FILEOP_FLAGS flags);

enum class ReadWholeFileResult { kOk, kCannotOpen, kTooLarge, kCannotRead };
// Reads the file at `path` (opened for reading, shared for reading) into `out` when it holds at
// most `maxBytes` bytes (and less than 4 GiB). On any failure `out` is empty and the last error is the failing call's.
ReadWholeFileResult ReadWholeFile(const std::wstring& path, uint64_t maxBytes, std::string& out);

}  // namespace qel
