/*
 * Test helpers that wrap Win32 calls for environment variables, paths, command-line quoting,
 * temporary folders, files, the clipboard, child processes and the pending-rename registry value.
 * TempFolder creates a uniquely named folder and removes it through RemoveTree when destroyed.
 * WaitUntil is the polling loop that WaitForStartReport and MakeUnixSymlink build on.
 * MakeUnixSymlink chains UnixPath, which calls a kernel32 export looked up at run time, with
 * RunHostCommand. IsScheduledForDeletion scans the flat list that PendingRenames returns.
 */
#include "testutil.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"

namespace qeltest {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  // Zero covers both an unset and an empty variable, so the two cannot be told apart. A result of
  // 32768 or more is the size the value would need, and it gives "" as well.
  if (length == 0 || length >= 32768) return {};
  return std::wstring(buffer, length);
}

// The earlier value is read before the new one is set. Only the name pointer is kept, so the
// caller's string must outlive this object.
ScopedEnv::ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name), old_(Env(name)) {
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_, old_.empty() ? nullptr : old_.c_str()); }

namespace {
// Joins with "/" first, then turns every "/" into "\": root "C:/b" and "x/y.txt" give
// "C:\b\x\y.txt".
std::wstring WindowsPath(const char* root, const std::wstring& relative) {
  std::wstring path(root, root + strlen(root));
  path += L"/" + relative;
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}
}  // namespace

std::wstring BuildPath(const std::wstring& relative) { return WindowsPath(QEL_TEST_BUILD_DIR, relative); }
std::wstring SourcePath(const std::wstring& relative) { return WindowsPath(QEL_TEST_SOURCE_DIR, relative); }

// Backslashes are counted and only written once the next character is known. Example: say "hi"
// becomes "say \"hi\"" with outer quotes added. An empty argument becomes "".
std::wstring Quote(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') { ++backslashes; continue; }
    // Backslashes before a quote are doubled, and one more escapes the quote itself.
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled so the closing quote stays a delimiter.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// Names take the form <temp><hint>_<pid>_<n>, with n taken from a process-wide counter. The loop
// retries only while the name already exists.
TempFolder::TempFolder(const std::wstring& hint) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  static LONG counter = 0;
  for (;;) {
    path_ = std::wstring(temp) + hint + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// Attributes are reset to normal so read-only entries can be deleted. A directory with the
// reparse-point attribute is removed as a link, without descending into what it points to.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  qel::UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
  if (find) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = path + L"\\" + name;
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        RemoveTree(full);
      } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(full.c_str());
      } else {
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find.get(), &entry));
  }
  // Closes the search before the folder itself is removed.
  find.reset();
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveDirectoryW(path.c_str());
}

bool SetClipboardText(HWND owner, const std::wstring& text) {
  // The size includes the terminating null, which CF_UNICODETEXT text needs.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!memory) return false;
  void* bytes = GlobalLock(memory);
  if (!bytes) {
    GlobalFree(memory);
    return false;
  }
  memcpy(bytes, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  if (!OpenClipboard(owner)) {
    GlobalFree(memory);
    return false;
  }
  EmptyClipboard();
  const bool placed = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;  // the clipboard owns it now
  // When placing fails, the memory is still ours and must be freed here.
  if (!placed) GlobalFree(memory);
  CloseClipboard();
  return placed;
}

bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadFileBytes(const std::wstring& path) {
  std::string out;
  FILE* f = _wfopen(path.c_str(), L"rb");
  // An unopenable file gives "", the same as an empty file.
  if (!f) return out;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, got);
  fclose(f);
  return out;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose is checked because buffered data is only flushed there.
  return fclose(f) == 0 && ok;
}

int RunProcess(const std::wstring& commandLine, DWORD timeoutMs, std::string* output) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  qel::UniqueHandle readEnd, writeEnd;
  if (output && !CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) return -1;
  // The pipe is created inheritable through sa; only the read end is then made non-inheritable, so
  // the child receives just the write end.
  if (output) SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {sizeof si};
  if (output) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd.get();
    si.hStdError = writeEnd.get();
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets a null-terminated mutable copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &si, &pi)) return -1;
  qel::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  // Our copy of the write end is dropped once the child holds its own.
  writeEnd.reset();
  // Read while the process runs and drain what is left when it has ended. A copy of the write end
  // held by another process must not keep us waiting, so the pipe is only read when it has data.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  auto drain = [&] {
    DWORD available = 0;
    // Reads at most what PeekNamedPipe reports as available, so ReadFile does not block.
    while (output && PeekNamedPipe(readEnd.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(readEnd.get(), buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0) break;
      output->append(buffer, got);
    }
  };
  for (;;) {
    drain();
    // Draining every 20 ms keeps the pipe from filling up while the child still writes.
    if (WaitForSingleObject(process.get(), 20) == WAIT_OBJECT_0) break;
    if (GetTickCount64() >= deadline) {
      TerminateProcess(process.get(), 259);
      return -1;
    }
  }
  // Collects output written just before the child ended.
  drain();
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

std::vector<std::wstring> PendingRenames() {
  std::vector<std::wstring> entries;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key))
    return entries;
  DWORD size = 0, type = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    // Two extra null characters guarantee a terminator even if the stored data lacks one.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    // Pairs of (source, target) strings; an empty target means deletion.
    const size_t count = size / sizeof(wchar_t);
    size_t start = 0;
    // Every null ends an entry, so an empty target becomes an empty string. The final terminator
    // of the list also yields a trailing empty entry: "a\0\0b\0c\0\0" gives "a", "", "b", "c", "".
    for (size_t i = 0; i < count; ++i) {
      if (data[i] == L'\0') {
        entries.emplace_back(data.data() + start, i - start);
        start = i + 1;
      }
    }
  }
  RegCloseKey(key);
  return entries;
}

bool IsScheduledForDeletion(const std::wstring& path) {
  const auto entries = PendingRenames();
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (_wcsicmp(entries[i].c_str(), (L"\\??\\" + path).c_str()) == 0 && entries[i + 1].empty()) return true;
  }
  return false;
}

// The condition is checked at least once, even with a zero timeout, then every 50 ms until the
// deadline.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
}

std::string WaitForStartReport(const std::wstring& folder, DWORD timeoutMs) {
  const std::wstring report = folder + L"\\started.txt";
  return WaitUntil([&] { return FileExists(report); }, timeoutMs) ? ReadFileBytes(report) : std::string();
}

// Bytes 0x80 and above pass through unchanged. Example: a, newline, 1 gives "a\0101" in quotes,
// where the three digits "010" stop the "1" after them from joining the escape.
std::string LuaString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\%03u", byte);  // three digits: a digit may follow
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string LuaString(const std::wstring& text) { return LuaString(qel::WideToUtf8(text)); }

// The export is looked up in kernel32 at run time, so without it the result is "". The returned
// string is released with HeapFree on the process heap.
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
  // A true result only means the program started; the wait of up to 20 seconds does not decide it.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // Wine tracks neither the end nor the exit code of a Unix child: callers wait for its effect.
  WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link) {
  const std::string unixTarget = UnixPath(target);
  // The link does not exist yet: convert its folder and add the name.
  const size_t slash = link.find_last_of(L'\\');
  if (unixTarget.empty() || slash == std::wstring::npos) return false;
  std::string unixFolder = UnixPath(link.substr(0, slash));
  if (unixFolder.empty()) return false;
  if (unixFolder.back() != '/') unixFolder += '/';
  const std::string unixLink = unixFolder + qel::WideToUtf8(link.substr(slash + 1));
  const std::wstring command =
      L"Z:\\bin\\ln -s \"" + qel::Utf8ToWide(unixTarget) + L"\" \"" + qel::Utf8ToWide(unixLink) + L"\"";
  if (!RunHostCommand(command)) return false;
  // Success means the link appeared with the reparse-point attribute within 10 seconds.
  return WaitUntil(
      [&] {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      },
      10000);
}

}  // namespace qeltest
