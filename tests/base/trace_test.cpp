/*
 * Runs trace_probe.exe under a debug-output capture and checks the lines that TraceLine and
 * TraceFailure emit, each prefixed with "xm ". The probe's exit code shows whether either call
 * changed the thread's last error.
 */
#include <gtest/gtest.h>

#include <string>

#include "debugcapture.h"
#include "testutil.h"

namespace {

qeltest::CaptureResult RunProbe(const wchar_t* what) {
  return qeltest::RunUnderDebugger(qeltest::Quote(qeltest::BuildPath(L"tests/base/trace_probe.exe")) + L" " + what, 30000);
}

TEST(Trace, LongTextIsCutToTheBufferAndKeepsTheLastError) {
  auto result = RunProbe(L"long");
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u) << "TraceLine changed the last error";
  ASSERT_EQ(result.lines.size(), 1u) << result.Joined();
  const std::string& line = result.lines[0];
  // 1,024 units including "xm " and the terminator.
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(0, 4), "xm a");
  // The probe's text is 5,000 'a' characters followed by END, so the cut removes the marker.
  EXPECT_EQ(line.find("END"), std::string::npos);
}

TEST(Trace, FailureWritesFileLineAndErrorWithTheMessageFirst) {
  auto result = RunProbe(L"failure");
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0u) << "TraceFailure changed the last error";
  ASSERT_EQ(result.lines.size(), 3u) << result.Joined();
  EXPECT_EQ(result.lines[0].rfind("xm LockResource failed.xm file:", 0), 0u) << result.lines[0];
  EXPECT_NE(result.lines[0].find("trace_probe.cpp"), std::string::npos);
  EXPECT_EQ(result.lines[1].rfind("xm LockResource failed.xm line:", 0), 0u) << result.lines[1];
  // 2 is the ERROR_FILE_NOT_FOUND the probe set before the call.
  EXPECT_EQ(result.lines[2], "xm LockResource failed.xm err:2");
}

TEST(Trace, PercentSignsInAFailureMessageAreText) {
  auto result = RunProbe(L"percent");
  ASSERT_EQ(result.lines.size(), 4u) << result.Joined();
  // The percent signs in the failure message stay literal, while TraceLine on the next line still
  // formats its arguments.
  EXPECT_EQ(result.lines[2], "xm 100% %s %d donexm err:5");
  EXPECT_EQ(result.lines[3], "xm value 42 and text");
}

}  // namespace
