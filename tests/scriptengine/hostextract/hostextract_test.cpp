// Lua_UnCompress7z and Lua_ExtractResource through the script runner that carries the test payload:
// their trace lines, a locked output file answered by the script's create-error callback, and the
// install script's recovery from a file that a running program holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strconv.h"
#include "debugcapture.h"
#include "filelocker.h"
#include "testutil.h"

namespace {

using qeltest::CaptureResult;
using qeltest::Quote;

std::wstring Archive(const std::wstring& name) { return qeltest::BuildPath(L"tests/extract/data/archives/" + name); }

class UnCompressScript : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetEnvironmentVariableW(L"LUA_PATH", (qeltest::SourcePath(L"tests/lua") + L"\\?.lua").c_str());
  }
  // Runs a script of the scripts folder beside this file in the payload runner under the debugger.
  CaptureResult Run(const std::wstring& script, const std::vector<std::wstring>& args) {
    std::wstring command = Quote(qeltest::BuildPath(L"tests/scriptengine/hostextract/qelscript_payload.exe")) + L" " +
                           Quote(qeltest::SourcePath(L"tests/scriptengine/hostextract/scripts/" + script));
    for (const std::wstring& a : args) command += L" " + Quote(a);
    return qeltest::RunUnderDebugger(command, 60000);
  }
  // call.lua: <expected result> <function> <arguments...>
  CaptureResult Call(const std::wstring& expected, const std::wstring& function, std::vector<std::wstring> args) {
    args.insert(args.begin(), function);
    args.insert(args.begin(), expected);
    return Run(L"call.lua", args);
  }
  qeltest::TempFolder root_{L"qeluncompress"};
};

std::string U(const std::wstring& text) { return qel::WideToUtf8(text); }

TEST_F(UnCompressScript, MissingDestinationIsReportedAndNotCreated) {
  const std::wstring dest = root_ / L"missing";
  auto r = Call(L"false", L"Lua_UnCompress7z", {L"s:APP.7Z", L"s:" + dest});
  EXPECT_EQ(r.exitCode, 0u) << r.Joined();
  EXPECT_TRUE(r.HasLine("xm Fun:Lua_UnCompress7z, Description:" + U(dest) + " it's not exists!")) << r.Joined();
  EXPECT_FALSE(r.HasLineContaining("UnCompress successful")) << r.Joined();
  EXPECT_EQ(GetFileAttributesW(dest.c_str()), INVALID_FILE_ATTRIBUTES);

  auto file = Call(L"false", L"Lua_UnCompress7z", {L"s:" + Archive(L"no_such.7z"), L"s:" + root_.Path(), L"true"});
  EXPECT_EQ(file.exitCode, 0u) << file.Joined();
  EXPECT_TRUE(file.HasLine("xm Fun:Lua_UnCompress7z, Description:" + U(Archive(L"no_such.7z")) + " it's not exists!"))
      << file.Joined();
}

TEST_F(UnCompressScript, SuccessTracesNameDestinationAndSuccess) {
  const std::wstring byName = root_ / L"byname";
  const std::wstring byId = root_ / L"byid";
  const std::wstring fromFile = root_ / L"fromfile";
  for (const std::wstring& d : {byName, byId, fromFile}) CreateDirectoryW(d.c_str(), nullptr);

  auto named = Call(L"true", L"Lua_UnCompress7z", {L"s:APP.7Z", L"s:" + byName});
  EXPECT_EQ(named.exitCode, 0u) << named.Joined();
  const int line = named.IndexOf("xm UnCompress APP.7Z to " + U(byName) + " .");
  EXPECT_GE(line, 0) << named.Joined();
  EXPECT_GT(named.IndexOf("xm UnCompress successful."), line) << named.Joined();

  auto numeric = Call(L"true", L"Lua_UnCompress7z", {L"n:12", L"s:" + byId});
  EXPECT_EQ(numeric.exitCode, 0u) << numeric.Joined();
  EXPECT_FALSE(numeric.HasLineContaining("xm UnCompress 12 to")) << "a numeric id is not traced";
  EXPECT_TRUE(numeric.HasLine("xm UnCompress successful.")) << numeric.Joined();

  const std::wstring archive = Archive(L"layout.7z");
  auto file = Call(L"true", L"Lua_UnCompress7z", {L"s:" + archive, L"s:" + fromFile, L"true"});
  EXPECT_EQ(file.exitCode, 0u) << file.Joined();
  EXPECT_TRUE(file.HasLine("xm UnCompress " + U(archive) + " to " + U(fromFile) + " .")) << file.Joined();
  EXPECT_TRUE(file.HasLine("xm UnCompress successful.")) << file.Joined();
}

TEST_F(UnCompressScript, FailuresTraceTheirCause) {
  auto missing = Call(L"false", L"Lua_UnCompress7z", {L"s:NO_SUCH.7Z", L"s:" + root_.Path()});
  EXPECT_EQ(missing.exitCode, 0u) << missing.Joined();
  EXPECT_TRUE(missing.HasLine("xm Fun:Lua_UnCompress7z ,LoadResource failed!")) << missing.Joined();
  EXPECT_TRUE(missing.HasLine("xm LoadResource failed. Type : _7Z ID : NO_SUCH.7Z")) << missing.Joined();
  auto missingId = Call(L"false", L"Lua_UnCompress7z", {L"n:13", L"s:" + root_.Path()});
  EXPECT_TRUE(missingId.HasLine("xm LoadResource failed. Type : _7Z ID : #13")) << missingId.Joined();
  EXPECT_TRUE(missingId.HasLine("xm Fun:Lua_UnCompress7z ,LoadResource failed!")) << missingId.Joined();

  struct Case {
    const wchar_t* archive;
    const char* code;   // the extraction's result as traced
    const char* extra;  // a further line, or nullptr
  } cases[] = {
      {L"damaged_truncated.7z", "6 (SZ_ERROR_INPUT_EOF)", nullptr},
      {L"damaged_data.7z", "3 (SZ_ERROR_CRC)", nullptr},
      {L"damaged_header.7z", "16 (SZ_ERROR_ARCHIVE)", nullptr},
      {L"damaged_notarchive.7z", "17 (SZ_ERROR_NO_ARCHIVE)", nullptr},
      {L"method_ppmd.7z", "4 (SZ_ERROR_UNSUPPORTED)", nullptr},
      {L"unsafe_0.7z", "16 (SZ_ERROR_ARCHIVE)", "xm Fun:Extract7z, Description:../escape.txt unsafe entry name refused!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.archive));
    const std::wstring dest = root_ / c.archive;
    CreateDirectoryW(dest.c_str(), nullptr);
    auto r = Call(L"false", L"Lua_UnCompress7z", {L"s:" + Archive(c.archive), L"s:" + dest, L"true"});
    EXPECT_EQ(r.exitCode, 0u) << r.Joined();
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.HasLine("xm UnCompress " + U(Archive(c.archive)) + " to " + U(dest) + " .")) << r.Joined();
    EXPECT_TRUE(r.HasLine("xm Fun:Lua_UnCompress7z, Description: UnCompress failed.!")) << r.Joined();
    EXPECT_FALSE(r.HasLineContaining("UnCompress successful")) << r.Joined();
    EXPECT_TRUE(r.HasLine(std::string("xm Fun:Lua_UnCompress7z, Description:Extract7z returned ") + c.code))
        << r.Joined();
    if (c.extra) {
      EXPECT_TRUE(r.HasLine(c.extra)) << r.Joined();
    }
  }

  // An archive file that cannot be read: the open's own error is traced, then the code.
  const std::wstring held = root_ / L"held.7z";
  ASSERT_TRUE(CopyFileW(Archive(L"layout.7z").c_str(), held.c_str(), FALSE));
  qeltest::FileLocker locker(held);
  ASSERT_TRUE(locker.IsLocked());
  auto r = Call(L"false", L"Lua_UnCompress7z", {L"s:" + held, L"s:" + root_.Path(), L"true"});
  const int open = r.IndexOf("xm CreateFileW failed.xm err:32");
  EXPECT_GE(open, 0) << r.Joined();
  EXPECT_GT(r.IndexOf("xm Fun:Lua_UnCompress7z, Description:Extract7z returned 8 (SZ_ERROR_READ)"), open) << r.Joined();
}

TEST_F(UnCompressScript, ExtractResourceTracesItsFailures) {
  auto missing = Call(L"false", L"Lua_ExtractResource", {L"s:LUA", L"s:NO_SUCH", L"s:" + (root_ / L"x.bin")});
  EXPECT_EQ(missing.exitCode, 0u) << missing.Joined();
  EXPECT_TRUE(missing.HasLine("xm Fun:Lua_ExtractResource ,LoadResource failed!")) << missing.Joined();

  const std::wstring badPath = root_ / L"no\\such\\x.bin";
  auto create = Call(L"false", L"Lua_ExtractResource", {L"s:LUA", L"s:PROBE", L"s:" + badPath});
  EXPECT_EQ(create.exitCode, 0u) << create.Joined();
  EXPECT_TRUE(create.HasLine("xm Fun:Lua_ExtractResource ,CreateFileW " + U(badPath) + " failed!")) << create.Joined();
}

TEST_F(UnCompressScript, ALockedFileGoesThroughTheCreateErrorCallback) {
  struct Case {
    const wchar_t* answer;
    bool retried;  // the create was tried once more
  } cases[] = {
      {L"0", true},         // retry: the file is still held, so the call fails
      {L"nothing", true},   // no result counts as 0
      {L"1", false},        // skip: the old file stays and the call succeeds
      {L"2", false},        // stop: the earlier entry stays
      {L"none", false},     // no callback: the call fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U(c.answer));
    const std::wstring dest = root_ / (std::wstring(L"locked_") + c.answer);
    CreateDirectoryW(dest.c_str(), nullptr);
    const std::wstring locked = dest + L"\\2_locked.txt";
    ASSERT_TRUE(qeltest::WriteFileBytes(locked, "old"));
    CaptureResult r;
    {
      qeltest::FileLocker locker(locked);
      ASSERT_TRUE(locker.IsLocked());
      r = Run(L"locked.lua", {Archive(L"lockable.7z"), dest, c.answer});
    }
    EXPECT_EQ(r.exitCode, 0u) << r.Joined();
    EXPECT_EQ(r.HasLine("xm CreateFileW failed again.xm err:32"), c.retried) << r.Joined();
    EXPECT_EQ(qeltest::ReadFileBytes(locked), "old") << "the held file is never replaced";
  }
}

// What the install script does when a running program holds a payload file: the callback moves the
// held file aside (the holder shares deletion, as for a program's image), marks it for deletion at
// restart and answers 0; the retry then writes the new file at its own path.
TEST_F(UnCompressScript, AHeldFileMovedAsideByTheCallbackIsWrittenOnRetry) {
  const std::wstring dest = root_ / L"moveaside";
  ASSERT_TRUE(CreateDirectoryW(dest.c_str(), nullptr));
  const std::wstring held = dest + L"\\2_locked.txt";
  const std::wstring aside = dest + L"\\2_locked (2).txt";
  ASSERT_TRUE(qeltest::WriteFileBytes(held, "old"));
  qeltest::FileLocker locker(held, 60000, qeltest::HoldMode::kRenamable);
  ASSERT_TRUE(locker.IsLocked());

  const std::wstring command = Quote(qeltest::BuildPath(L"tests/scriptengine/hostextract/qelscript_payload.exe")) +
                               L" " + Quote(qeltest::SourcePath(L"tests/scriptengine/hostextract/scripts/moveaside.lua")) +
                               L" " + Quote(Archive(L"lockable.7z")) + L" " + Quote(dest);
  std::string output;
  EXPECT_EQ(qeltest::RunProcess(command, 60000, &output), 0) << output;
  EXPECT_NE(output.find("moved aside: " + U(aside)), std::string::npos) << output;
  EXPECT_NE(output.find("LUA TEST COMPLETE"), std::string::npos) << output;

  // Seen from outside while the holder still runs: the new file in place, the old one moved with
  // its bytes and listed for deletion at the next restart.
  EXPECT_EQ(qeltest::ReadFileBytes(held), "new 2_locked.txt\r\n");
  EXPECT_EQ(qeltest::ReadFileBytes(aside), "old");
  EXPECT_TRUE(qeltest::IsScheduledForDeletion(aside));
}

}  // namespace
