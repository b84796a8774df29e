/*
 * Starts filelocker.exe on the path, adding --share-delete in renamable mode, and reads its output
 * through an anonymous pipe. Reading stops when it reports "locked", when it exits, or after 20
 * seconds; locked_ records whether the word was seen. Release terminates the locker, which frees
 * the file, and the destructor calls it.
 */
#include "filelocker.h"

#include <vector>

#include "testutil.h"

namespace qeltest {

FileLocker::FileLocker(const std::wstring& path, DWORD holdMs, HoldMode mode) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return;
  // Only the write end goes to the child; our read end is kept out of it.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring command = Quote(BuildPath(L"tests/testtools/filelocker.exe")) +
                         (mode == HoldMode::kRenamable ? L" --share-delete " : L" ") + Quote(path) + L" " +
                         std::to_wstring(holdMs);
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  STARTUPINFOW si = {sizeof si};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  // Once our copy is closed, the child holds the only write end.
  CloseHandle(writeEnd);
  // Wait for "locked" (or for the locker to give up) without blocking on a pipe that stays open.
  std::string seen;
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (process_ && GetTickCount64() < deadline && seen.find("locked") == std::string::npos) {
    DWORD available = 0;
    if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char buffer[64];
      DWORD got = 0;
      if (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr)) seen.append(buffer, got);
    } else if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
      break;
    }
  }
  CloseHandle(readEnd);
  // If the locker never started, process_ stays null, the loop is skipped and IsLocked is false.
  locked_ = seen.find("locked") != std::string::npos;
}

void FileLocker::Release() {
  if (process_) {
    TerminateProcess(process_, 0);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  locked_ = false;
}

FileLocker::~FileLocker() { Release(); }

}  // namespace qeltest
