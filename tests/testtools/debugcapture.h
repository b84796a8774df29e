#pragma once
// Runs a Windows program as its debugger and collects every OutputDebugString line it sends.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qeltest {

struct CaptureResult {
  bool started = false;    // the process was created
  bool timedOut = false;   // it was still running at the deadline and has been terminated
  DWORD exitCode = 0;
  std::vector<std::string> lines;  // debugger output, in order (ANSI as Wine delivers it)
  std::vector<std::string> raw;    // the same texts as sent, line ends included

  bool HasLine(const std::string& line) const;            // an exact line
  bool Sent(const std::string& text) const;               // an exact text as sent, line end included
  bool HasLineContaining(const std::string& part) const;  // a line containing `part`
  int IndexOf(const std::string& line) const;             // -1 when absent
  std::string Joined() const;                             // for failure messages
};

// `commandLine` is a full command line (program first, quoted as needed). `onStart` runs on the
// debugger thread right after creation, with the new process's id (to start a box answerer, say).
// `onLine` sees each debugger-output line as it arrives (the program waits meanwhile: keep it short).
CaptureResult RunUnderDebugger(const std::wstring& commandLine, DWORD timeoutMs = 60000,
                               const std::function<void(DWORD pid)>& onStart = {},
                               const wchar_t* workingDirectory = nullptr,
                               const std::function<void(const std::string& line)>& onLine = {});

}  // namespace qeltest
