/*
 * Runs Lua snippets for host-function tests and checks the host side of their effects. RunScript
 * wraps the body in a pcall guard and writes it to a temp file named after the process and a
 * counter. It runs that file with qelscript.exe under the debugger, then deletes it, while Traced
 * and TraceIndex search the "xm "-prefixed lines of the capture. UnixPath asks Wine's kernel32
 * export for a host path, and RunHostCommand starts a host program without learning its outcome.
 * MakeUnixSymlink joins both to run ln -s, then polls with WaitUntil until the link shows up as a
 * reparse point.
 */
#include "scriptrun.h"

#include <cstdio>

#include "base/strconv.h"
#include "testutil.h"

namespace hosttest {

// Converts to UTF-8, then escapes only backslashes and double quotes; every other byte is copied
// as it is. For example, the text a\b becomes the literal "a\\b".
std::string Lua(const std::wstring& text) {
  std::string out = "\"";
  for (char c : qel::WideToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

qeltest::CaptureResult RunScript(const std::string& body, const std::function<void(DWORD)>& onStart,
                                 const wchar_t* workingDirectory, DWORD timeoutMs) {
  // The atomically bumped static counter separates calls within one process, and the process id
  // separates test processes. Together they give each script file its own name.
  static LONG counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring script = std::wstring(temp) + L"qelhostfiles_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                              std::to_wstring(InterlockedIncrement(&counter)) + L".lua";
  // The newline before "end)" keeps a body whose last line is a Lua "--" comment from commenting
  // out the closing of the wrapper function.
  const std::string text =
      "local ok, err = pcall(function()\n" + body +
      "\nend)\n"
      "if not ok then Lua_Logout('SCRIPT FAILED: ' .. tostring(err)) os.exit(3) end\n"
      "Lua_Logout('SCRIPT DONE')\n";
  qeltest::WriteFileBytes(script, text);
  const std::wstring command =
      qeltest::Quote(qeltest::BuildPath(L"scriptrunner/qelscript.exe")) + L" " + qeltest::Quote(script);
  qeltest::CaptureResult result = qeltest::RunUnderDebugger(command, timeoutMs, onStart, workingDirectory);
  // The script file is removed whatever the outcome of the run.
  DeleteFileW(script.c_str());
  return result;
}

// The "xm " prefix is added here, so callers pass the text just as the script logged it.
bool Traced(const qeltest::CaptureResult& run, const std::string& text) { return run.HasLine("xm " + text); }

int TraceIndex(const qeltest::CaptureResult& run, const std::string& text) { return run.IndexOf("xm " + text); }

// wine_get_unix_file_name is looked up at run time because only Wine's kernel32 exports it. On
// plain Windows the lookup gives null and the result is "". The returned buffer is released with
// HeapFree on the process heap.
std::string UnixPath(const std::wstring& windowsPath) {
  using ToUnix = char*(__cdecl*)(const wchar_t*);
  const auto toUnix =
      reinterpret_cast<ToUnix>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  if (!toUnix) return {};
  char* unix = toUnix(windowsPath.c_str());
  if (!unix) return {};
  std::string out(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

bool RunHostCommand(const std::wstring& commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The command line is copied first because CreateProcessW may write into its buffer. True means
  // only that the process started; the wait below is bounded at 20 seconds and its result is
  // ignored.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // Wine tracks neither the end nor the exit code of a Unix child: callers wait for its effect.
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Example: target C:\t\dir and link C:\t\lnk become ln -s with the Unix form of C:\t\dir, and the
// Unix form of C:\t plus "/lnk".
bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link) {
  const std::string unixTarget = UnixPath(target);
  // The link does not exist yet: convert its folder and add the name.
  const size_t slash = link.find_last_of(L'\\');
  if (unixTarget.empty() || slash == std::wstring::npos) return false;
  std::string unixFolder = UnixPath(link.substr(0, slash));
  if (unixFolder.empty()) return false;
  // Adds the separator only when the converted folder lacks one, so a path already ending in '/'
  // does not get a doubled slash.
  if (unixFolder.back() != '/') unixFolder += '/';
  const std::string unixLink = unixFolder + qel::WideToUtf8(link.substr(slash + 1));
  // Z:\bin\ln reaches the host's /bin/ln through Wine's usual mapping of the Z: drive to the host
  // root.
  const std::wstring command =
      L"Z:\\bin\\ln -s \"" + qel::Utf8ToWide(unixTarget) + L"\" \"" + qel::Utf8ToWide(unixLink) + L"\"";
  if (!RunHostCommand(command)) return false;
  // RunHostCommand cannot report whether ln succeeded, so success means the link appearing with
  // the reparse-point attribute within WaitUntil's default 10 seconds.
  return WaitUntil([&] {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  });
}

// The condition is always evaluated at least once, even with timeoutMs 0, and then roughly every
// 50 ms. A condition that becomes true just after the deadline check still gives false.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
}

}  // namespace hosttest
