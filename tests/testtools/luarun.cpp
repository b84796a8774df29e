/*
 * Wraps a test's Lua body into a full script, runs it in qelscript.exe under the debugger and
 * reads back what it emitted. RunLua writes the script into a temporary folder. The script
 * requires testlib, defines emit() to append tab-joined lines to out.txt, sets the given globals,
 * and runs the body inside pcall. That call emits a completion marker or an "ERROR: " line. After
 * the run, the file is split into `out` and the marker is removed to set `completed`. Traced and
 * TraceIndex look up "xm "-prefixed trace lines.
 */
#include "luarun.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace qeltest {

namespace {
// The last emitted line of a body that ran to its end; not one of the lines handed to the test.
constexpr char kCompleted[] = "\x01completed";
}  // namespace

std::string LuaRun::Describe() const {
  std::string text = "exit code " + std::to_string(exitCode) + (completed ? "" : " (body not completed)") +
                     "\nemitted:\n";
  for (const auto& line : out) text += "  " + line + "\n";
  return text + "trace:\n" + Joined();
}

LuaRun RunLua(const std::string& body, const LuaOptions& options) {
  TempFolder folder(L"qel_lua");
  const std::wstring script = folder / L"t.lua";
  const std::wstring outPath = folder / L"out.txt";
  std::string text = "local T = require 'testlib'\n";
  text += "local __out = assert(io.open(" + LuaString(outPath) + ", 'wb'))\n";
  text +=
      "function emit(...)\n"
      "  local parts = {}\n"
      "  for i = 1, select('#', ...) do parts[i] = tostring((select(i, ...))) end\n"
      "  __out:write(table.concat(parts, '\\t'), '\\n'); __out:flush()\n"
      "end\n";
  // Values are pasted in as Lua source, so strings need their own quotes: {"n", "3"} gives the
  // line "n = 3".
  for (const auto& [name, value] : options.vars) text += name + " = " + value + "\n";
  // pcall lets a failing body still emit its error and close the file. The error is then raised
  // again with level 0, which adds no position prefix, so the run still ends as a script error.
  text += "local __ok, __err = pcall(function()\n" + body +
          "\nend)\n"
          "if __ok then emit(" + LuaString(std::string(kCompleted)) + ") else emit('ERROR: ' .. tostring(__err)) end\n"
          "__out:close()\n"
          "if not __ok then error(__err, 0) end\n";
  EXPECT_TRUE(WriteFileBytes(script, text));

  // The child inherits this environment variable. The trailing ";;" keeps Lua's default search
  // path after the tests folder.
  SetEnvironmentVariableW(L"LUA_PATH", (SourcePath(L"tests/lua") + L"\\?.lua;;").c_str());
  const std::wstring command = Quote(BuildPath(L"scriptrunner/qelscript.exe")) + L" " + options.runnerOptions +
                               Quote(script) + (options.scriptArgs.empty() ? L"" : L" " + options.scriptArgs);
  LuaRun run;
  // Only the CaptureResult part is assigned, so `out` and `completed` keep their defaults until
  // they are filled below.
  static_cast<CaptureResult&>(run) =
      RunUnderDebugger(command, options.timeoutMs, options.onStart,
                       options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str());
  EXPECT_TRUE(run.started);
  EXPECT_FALSE(run.timedOut) << run.Joined();
  const std::string emitted = ReadFileBytes(outPath);
  // "a\nb\n" gives "a" and "b" with no empty last entry. A final line without '\n' is still taken
  // whole.
  for (size_t start = 0; start < emitted.size();) {
    const size_t end = emitted.find('\n', start);
    run.out.push_back(emitted.substr(start, end - start));
    start = end == std::string::npos ? emitted.size() : end + 1;
  }
  // Only a last line equal to the marker counts, so an erroring body leaves `completed` false.
  if (!run.out.empty() && run.out.back() == kCompleted) {
    run.out.pop_back();
    run.completed = true;
  }
  return run;
}

bool Traced(const CaptureResult& run, const std::string& text) { return run.HasLine("xm " + text); }

int TraceIndex(const CaptureResult& run, const std::string& text) { return run.IndexOf("xm " + text); }

}  // namespace qeltest
