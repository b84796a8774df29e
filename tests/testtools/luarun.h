#pragma once
// Running a Lua snippet in qelscript.exe under the debugger: the one way for C++ tests to run a
// script against the host functions and look at its traces, boxes, files and emitted values.
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "debugcapture.h"

namespace qeltest {

struct LuaRun : CaptureResult {
  std::vector<std::string> out;  // the lines the script emitted, values joined by tabs
  bool completed = false;        // the body ran to its end without an error

  std::string Out(size_t i) const { return i < out.size() ? out[i] : "<missing>"; }
  bool Traced(const std::string& line) const { return HasLine(line); }
  bool TracedPart(const std::string& part) const { return HasLineContaining(part); }
  std::string Describe() const;  // exit code, emitted lines and trace, for failure messages
};

struct LuaOptions {
  std::map<std::string, std::string> vars;  // global name -> Lua expression
  std::wstring runnerOptions;               // before the script, e.g. L"--log "
  std::wstring scriptArgs;                  // after the script
  std::function<void(DWORD)> onStart;       // on the debugger thread, with the new process's id
  std::wstring workingDirectory;            // "" for this process's own
  DWORD timeoutMs = 90000;

  LuaOptions& Runner(const std::wstring& options) { runnerOptions = options; return *this; }
  LuaOptions& Args(const std::wstring& args) { scriptArgs = args; return *this; }
  LuaOptions& OnStart(std::function<void(DWORD)> f) { onStart = std::move(f); return *this; }
  LuaOptions& In(const std::wstring& folder) { workingDirectory = folder; return *this; }
  LuaOptions& Timeout(DWORD ms) { timeoutMs = ms; return *this; }
};

inline LuaOptions Vars(std::map<std::string, std::string> vars) {
  LuaOptions options;
  options.vars = std::move(vars);
  return options;
}

// Runs `body` in qelscript.exe under the debugger. The script has `T` (testlib), the given
// globals and emit(...), which writes one tab-joined line of values for the test to read. A failed
// check is emitted as "ERROR: <message>" and ends the script as a script error (exit code 3).
LuaRun RunLua(const std::string& body, const LuaOptions& options = {});

// The product's trace line "xm " + text was sent, and where (-1 when it was not).
bool Traced(const CaptureResult& run, const std::string& text);
int TraceIndex(const CaptureResult& run, const std::string& text);

}  // namespace qeltest
