#pragma once
// Running small Lua scripts with qelscript.exe under the debugger, for tests that look at traces,
// boxes and files from outside the script.
#include <windows.h>

#include <functional>
#include <string>

#include "debugcapture.h"

namespace hosttest {

// A Lua string literal holding `text` (UTF-8).
std::string Lua(const std::wstring& text);

// Runs `body` as a script with qelscript.exe under the debugger. A failing assert in the script is
// traced as "xm SCRIPT FAILED: <message>" and ends it with exit code 3; "xm SCRIPT DONE" is traced
// when the body has run to its end.
qeltest::CaptureResult RunScript(const std::string& body, const std::function<void(DWORD pid)>& onStart = {},
                                 const wchar_t* workingDirectory = nullptr, DWORD timeoutMs = 60000);

// The trace line "xm " + text was sent.
bool Traced(const qeltest::CaptureResult& run, const std::string& text);
int TraceIndex(const qeltest::CaptureResult& run, const std::string& text);

// The Unix path of a Windows path (Wine's own conversion), "" when there is none.
std::string UnixPath(const std::wstring& windowsPath);
// Starts a program of the Linux host (Wine starts Unix binaries too). Wine does not report when
// it has ended: wait for its effect with WaitUntil.
bool RunHostCommand(const std::wstring& commandLine);
// Polls `condition` until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);
// A Unix symbolic link at `link` pointing to `target` (both Windows paths): how a folder link
// looks under Wine, which reports it as a folder with the reparse-point attribute. Returns once
// the link is visible.
bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link);

}  // namespace hosttest
