#pragma once
// Starting and watching copies of the test application (qeltestapp.exe) from gtest-based tests.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"
#include "testutil.h"

namespace qeltest {

inline const std::wstring& TestAppPath() {
  static const std::wstring path = BuildPath(L"tests/testtools/qeltestapp.exe");
  return path;
}

// What the application wrote to its marker file: pid, cwd, cmdline, and its arguments in order.
struct AppMarker {
  std::map<std::string, std::string> fields;
  std::vector<std::string> args;
};

inline AppMarker ReadMarker(const std::wstring& path) {
  AppMarker marker;
  std::istringstream lines(ReadFileBytes(path));
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "arg") marker.args.push_back(value);
    else marker.fields[key] = value;
  }
  return marker;
}

// A running copy of the test application; ended by force when the test leaves it running.
struct App {
  qel::UniqueHandle process;
  DWORD pid = 0;
  std::wstring marker;

  App() = default;
  App(App&&) = default;
  ~App() {
    if (process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT) {
      TerminateProcess(process.get(), 99);
      WaitForSingleObject(process.get(), 5000);
    }
  }
  bool Running() const { return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }
  // Exit code once the process has ended, STILL_ACTIVE when it still runs after `timeoutMs`.
  DWORD ExitCode(DWORD timeoutMs = 10000) const {
    if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

// Starts `exe` with `args` and waits until its window exists (it writes its marker file then).
inline App StartApp(const TempFolder& folder, const std::wstring& args = L"", const std::wstring& exe = TestAppPath()) {
  static int counter = 0;
  App app;
  app.marker = folder / (L"marker" + std::to_wstring(++counter) + L".txt");
  const std::wstring command = Quote(exe) + L" --marker " + Quote(app.marker) + L" " + args;
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    ADD_FAILURE() << "cannot start " << qel::WideToUtf8(command);
    return app;
  }
  app.process.reset(info.hProcess);
  CloseHandle(info.hThread);
  app.pid = info.dwProcessId;
  EXPECT_TRUE(WaitUntil([&] { return FileExists(app.marker); })) << "the test application never came up";
  return app;
}

// A copy of the test application under another name, so that a test can find its own copies by
// name without meeting those of other tests.
inline std::wstring CopyOfTestApp(const TempFolder& folder, const std::wstring& name) {
  const std::wstring copy = folder / name;
  EXPECT_TRUE(CopyFileW(TestAppPath().c_str(), copy.c_str(), FALSE)) << GetLastError();
  return copy;
}

// Process ids of an executable name in snapshot order, read straight from the system.
inline std::vector<DWORD> ProcessIdsInSnapshotOrder(const wchar_t* exeName) {
  std::vector<DWORD> ids;
  qel::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
    if (entry.th32ProcessID != 0 && lstrcmpiW(entry.szExeFile, exeName) == 0) ids.push_back(entry.th32ProcessID);
  return ids;
}

// Ends every process of that executable name (clean-up of processes the code under test started).
inline void EndAllNamed(const wchar_t* exeName) {
  for (DWORD pid : ProcessIdsInSnapshotOrder(exeName)) {
    qel::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process) {
      TerminateProcess(process.get(), 98);
      WaitForSingleObject(process.get(), 5000);
    }
  }
}

}  // namespace qeltest
