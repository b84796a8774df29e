// The console script runner and the error text that the engine builds for a script error.
#include <gtest/gtest.h>

#include <string>

#include "base/strconv.h"
#include "debugcapture.h"
#include "msgboxanswer.h"
#include "testutil.h"

namespace {

struct RunResult {
  int exitCode;
  // Stdout and stderr are merged, so the tests match error text and printed lines in one string.
  std::string output;  // standard output and error together
};

RunResult RunScript(const std::wstring& script, const std::wstring& extra = L"", const std::wstring& options = L"") {
  RunResult r;
  const std::wstring command = qeltest::Quote(qeltest::BuildPath(L"scriptrunner/qelscript.exe")) + L" " + options +
                               qeltest::Quote(qeltest::SourcePath(L"tests/scriptengine/scripts/" + script)) +
                               (extra.empty() ? L"" : L" " + extra);
  r.exitCode = qeltest::RunProcess(command, 30000, &r.output);
  return r;
}

const char kFeedback[] =
    "\xE8\xAF\xB7\xE5\x90\x91\xE6\x88\x91\xE4\xBB\xAC\xE5\x8F\x8D\xE9\xA6\x88\xE4\xBB\xA5\xE4\xB8\x8A\xE9\x94\x99"
    "\xE8\xAF\xAF\xE4\xBF\xA1\xE6\x81\xAF\xEF\xBC\x8C\xE4\xBB\xA5\xE4\xBE\xBF\xE6\x88\x91\xE4\xBB\xAC\xE6\x94\xB9"
    "\xE5\x96\x84\xE4\xBA\xA7\xE5\x93\x81\xE8\xB4\xA8\xE9\x87\x8F\xEF\xBC\x81";

TEST(ScriptRunner, PrintsAndReadsItsArguments) {
  // The quoted "two words" is one argument, so the count is 3. The non-ASCII third argument must
  // come back as its UTF-8 bytes.
  auto r = RunScript(L"prints_args.lua", L"one \"two words\" \x4E09");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "count\t3\n1\tone\n2\ttwo words\n3\t\xE4\xB8\x89\n");
}

TEST(ScriptRunner, AScriptErrorGivesTheCallStackAndExitCode3) {
  auto r = RunScript(L"nested_error.lua");
  EXPECT_EQ(r.exitCode, 3);
  const std::string expected =
      "before\n"
      "nested_error.lua:2: inner failed\n"
      "      <call stack>\n"
      "-> | unknown : line -1 [=[C] : line -1]\n"
      "--  | error() : line -1 [=[C] : line -1]\n";
  // ASSERT stops the test here, because the stack checks below mean nothing without the message.
  ASSERT_NE(r.output.find("nested_error.lua:2: inner failed\n"), std::string::npos) << r.output;
  // The script's later print must not run once the error is raised.
  EXPECT_EQ(r.output.find("after"), std::string::npos);
  // The frames are listed innermost first, C frames before inner(). Only the "[@" prefix is
  // matched, since the path that follows depends on where the script lives.
  const size_t stack = r.output.find("      <call stack>\n-> | unknown : line -1 [=[C] : line -1]\n"
                                     "--  | error() : line -1 [=[C] : line -1]\n--  | inner() : line 2 [@");
  EXPECT_NE(stack, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--  | outer() : line 5 [@"), std::string::npos) << r.output;
  // The main chunk has no name, so it appears as "unknown" at its own line.
  EXPECT_NE(r.output.find("--  | unknown : line 8 [@"), std::string::npos) << "the main chunk\n" << r.output;
  EXPECT_NE(r.output.find(std::string(kFeedback) + "\n"), std::string::npos) << r.output;
}

TEST(ScriptRunner, ATableErrorValuePrintsAsNull) {
  auto r = RunScript(L"table_error.lua");
  EXPECT_EQ(r.exitCode, 3);
  // rfind with start 0 is a starts-with test. The error value of a table prints as "(null)", and
  // nothing comes before it.
  EXPECT_EQ(r.output.rfind("(null)\n      <call stack>\n", 0), 0u) << r.output;
}

TEST(ScriptRunner, ACompileErrorExitsWith3) {
  auto r = RunScript(L"syntax_error.lua");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.output.find("syntax_error.lua:1:"), std::string::npos) << r.output;
}

TEST(ScriptRunner, WithBoxTheErrorIsShownAsTheInstallerDoes) {
  qeltest::MessageBoxAnswerer answerer;
  const std::wstring command = qeltest::Quote(qeltest::BuildPath(L"scriptrunner/qelscript.exe")) + L" --box " +
                               qeltest::Quote(qeltest::SourcePath(L"tests/scriptengine/scripts/table_error.lua"));
  // The answerer is started from the callback with the child's pid, so it can watch for that
  // process's box and press OK.
  auto r = qeltest::RunUnderDebugger(command, 30000, [&](DWORD pid) { answerer.Start(pid, IDOK, 20000); });
  const auto& box = answerer.Wait();
  EXPECT_EQ(r.exitCode, 0u);
  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.caption, L":-( \x676F\x5177\xFF0C\x811A\x672C\x6267\x884C\x65F6\x53D1\x751F\x9519\x8BEF");
  EXPECT_EQ(box.text.rfind(L"(null)\n      <call stack>\n-> | unknown : line -1 [=[C] : line -1]\n", 0), 0u)
      << qel::WideToUtf8(box.text);
}

TEST(ScriptRunner, AMissingScriptIsAUsageError) {
  auto r = RunScript(L"no_such_script.lua");
  // A script that cannot be found gets the same exit code, 2, as bad usage.
  EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
