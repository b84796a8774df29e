/*
 * Implements the debugger loop and the lookups on its result. The child is created with
 * DEBUG_ONLY_THIS_PROCESS, and this same thread then waits for its debug events until the exit
 * event arrives. Each debug string is copied out of the child's memory and stored twice: as sent
 * in raw, and with trailing line ends cut in lines. At the deadline the child is terminated, but
 * the loop keeps waiting for its exit event, so a started run returns only with an exit code.
 */
#include "debugcapture.h"

#include <algorithm>
#include <vector>

#include "base/strconv.h"

namespace qeltest {

// An exact, whole-line match, found through IndexOf.
bool CaptureResult::HasLine(const std::string& line) const { return IndexOf(line) >= 0; }

bool CaptureResult::HasLineContaining(const std::string& part) const {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

bool CaptureResult::Sent(const std::string& text) const {
  return std::find(raw.begin(), raw.end(), text) != raw.end();
}

int CaptureResult::IndexOf(const std::string& line) const {
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

std::string CaptureResult::Joined() const {
  std::string out;
  for (const auto& l : lines) out += "  [" + l + "]\n";
  return out;
}

namespace {

std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const size_t unit = info.fUnicode ? 2 : 1;
  // Sized as the sent length times the character width, plus two zero bytes that are never read
  // into, so the text ends in a terminator in either width; e.g. 6 wide characters read 12 bytes
  // into 14.
  std::vector<char> buffer(static_cast<size_t>(info.nDebugStringLength) * unit + 2, 0);
  SIZE_T got = 0;
  // A failed read gives an empty string, so the event still adds a line.
  if (!ReadProcessMemory(process, info.lpDebugStringData, buffer.data(), buffer.size() - 2, &got)) return {};
  if (info.fUnicode) {
    // The text ends at its first zero character.
    std::wstring text(reinterpret_cast<const wchar_t*>(buffer.data()));
    return qel::WideToAnsi(text);
  }
  return std::string(buffer.data());
}

}  // namespace

CaptureResult RunUnderDebugger(const std::wstring& commandLine, DWORD timeoutMs,
                               const std::function<void(DWORD)>& onStart, const wchar_t* workingDirectory,
                               const std::function<void(const std::string&)>& onLine) {
  CaptureResult result;
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      workingDirectory, &si, &pi)) {
    return result;
  }
  result.started = true;
  if (onStart) onStart(pi.dwProcessId);

  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool terminated = false;
  for (;;) {
    DEBUG_EVENT event = {};
    const ULONGLONG now = GetTickCount64();
    // Waits for the time left, capped at 500 ms, so the deadline is checked at least that often;
    // e.g. 1200 ms left waits 500. Past the deadline it polls every 100 ms for the exit event.
    const DWORD wait = now >= deadline ? 100 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 500));
    if (!WaitForDebugEvent(&event, wait)) {
      if (GetTickCount64() >= deadline && !terminated) {
        result.timedOut = true;
        TerminateProcess(pi.hProcess, 259);
        // Set so the child is terminated only once while the loop waits for its exit event.
        terminated = true;
      }
      continue;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger receives these image file handles and must close them, or the files stay
        // open.
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        std::string text = ReadDebugString(pi.hProcess, event.u.DebugString);
        result.raw.push_back(text);
        // One trace call is one line; a "\r\n" that the caller put at its end is not part of it.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (onLine) onLine(text);
        result.lines.push_back(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The breakpoint a debugged process hits at start is continued; any other exception goes
        // back unhandled, so the child's own handlers, or its crash, run as they would without a
        // debugger.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        result.exitCode = event.u.ExitProcess.dwExitCode;
        // The exit event is continued before the handles are closed and the result returned.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, DBG_CONTINUE);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return result;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
}

}  // namespace qeltest
