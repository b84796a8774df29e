#pragma once
// Small helpers for tests that run programs under Wine.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qeltest {

// The value of an environment variable ("" when unset).
std::wstring Env(const wchar_t* name);
// Sets an environment variable while it lives (for the programs started meanwhile); an empty
// earlier value is restored as unset.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
};
// Windows paths of a file of the build tree or of the source tree, given relative with "/".
std::wstring BuildPath(const std::wstring& relative);
std::wstring SourcePath(const std::wstring& relative);
// Quotes one command-line argument for CommandLineToArgvW-style splitting.
std::wstring Quote(const std::wstring& argument);
// A fresh, empty folder under %TEMP%, deleted with everything in it when the object goes away.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& hint = L"qeltest");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};
// Deletes a folder tree (test clean-up only).
void RemoveTree(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// Runs a program and waits; returns its exit code, or -1 when it could not start or timed out.
// Standard output and error are captured into `output` when it is given.
int RunProcess(const std::wstring& commandLine, DWORD timeoutMs = 60000, std::string* output = nullptr);
// Puts `text` on the clipboard as Unicode text (for a paste with Ctrl+V); `owner` may be null.
bool SetClipboardText(HWND owner, const std::wstring& text);

// Polls `condition` until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 30000);
// The report that parentprobe.exe writes as "started.txt" beside itself in `folder` (how it was
// started), once it is there; "" when it does not appear in time.
std::string WaitForStartReport(const std::wstring& folder, DWORD timeoutMs = 30000);

// A Lua string literal holding `text` (UTF-8 for wide text): quotes, backslashes and control bytes
// escaped, so any text, path or byte string can be pasted into a script.
std::string LuaString(const std::wstring& text);
std::string LuaString(const std::string& text);

// The Unix path of a Windows path (Wine's own conversion), "" when there is none.
std::string UnixPath(const std::wstring& windowsPath);
// Starts a program of the Linux host (Wine starts Unix binaries too). Wine does not report when
// it has ended: wait for its effect with WaitUntil.
bool RunHostCommand(const std::wstring& commandLine);
// A Unix symbolic link at `link` pointing to `target` (both Windows paths): how a folder link
// looks under Wine, which reports it as a folder with the reparse-point attribute. Returns once
// the link is visible.
bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link);

// The entries of PendingFileRenameOperations, and whether `path` is among them for deletion at
// the next restart.
std::vector<std::wstring> PendingRenames();
bool IsScheduledForDeletion(const std::wstring& path);

}  // namespace qeltest
