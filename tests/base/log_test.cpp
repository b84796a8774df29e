#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/qmbaselog.h"
#include "base/strconv.h"
#include "testutil.h"

namespace {

SYSTEMTIME Day(WORD year, WORD month, WORD day) {
  SYSTEMTIME t = {};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  return t;
}

struct OldLogCase {
  const wchar_t* name;
  bool deleted;
};

TEST(OldLogs, OnlyEarlierFilesOfTheLogNameAreDeleted) {
  const OldLogCase cases[] = {
      {L"QMZaVoInstall_2026-03-04.log", false},  // today's file
      {L"QMZaVoInstall_2026-03-03.log", true},   // an earlier day
      {L"QMZaVoInstall_2020-01-01.log", true},
      {L"QMZaVoInstall_old.txt", true},          // the part before "_" is the log name
      {L"QMZaVoInstall_", true},
      {L"QMZaVoInstall.log", false},             // no "_": the entry deletes it on its own
      {L"QMZaVoInstallX_1.log", false},
      {L"qmtodoinstall_2020-01-01.log", false},
      {L"qmzavoinstall_1999-01-01.log", false},  // case-sensitive
      {L"QMZaVoInstal_2020-01-01.log", false},
      {L"Other_QMZaVoInstall_2020.log", false},
      {L"QMZaVoInstall_2026-3-4.log", true},     // not exactly today's name
  };
  qeltest::TempFolder folder(L"oldlogs");
  for (const auto& c : cases) ASSERT_TRUE(qeltest::WriteFileBytes(folder / c.name, "x"));
  qel::DeleteOldLogs(qel::WideToAnsi(folder.Path()), "QMZaVoInstall", Day(2026, 3, 4));
  for (const auto& c : cases) {
    EXPECT_EQ(!qeltest::FileExists(folder / c.name), c.deleted) << qel::WideToUtf8(c.name);
  }
}

TEST(OldLogs, AMissingFolderIsHarmless) {
  qel::DeleteOldLogs("C:\\no\\such\\folder\\here", "QMZaVoInstall", Day(2026, 3, 4));
}

// The logger is process-wide and opened once, so one test covers the file it writes.
TEST(LogFile, RecordsGoToTodaysFileWithTheInstallerPattern) {
  qeltest::TempFolder folder(L"logfile");
  const std::wstring stale = folder / L"QMZaVoInstall_1999-12-31.log";
  ASSERT_TRUE(qeltest::WriteFileBytes(stale, "old"));
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t todayName[64];
  swprintf(todayName, 64, L"QMZaVoInstall_%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  const std::wstring today = folder / todayName;
  ASSERT_TRUE(qeltest::WriteFileBytes(today, "earlier run\r\n"));

  CQMBaseLog::Instance().InitLogger(qel::WideToAnsi(folder / L"QMZaVoInstall.log").c_str());
  ASSERT_TRUE(CQMBaseLog::Instance().Logger());
  qel::WriteScriptLog(L"hello \x4F60\x597D", "C:\\src\\host_process.cpp", 77);
  qel::WriteScriptLog(L"second", "host_process.cpp", 78);

  EXPECT_FALSE(qeltest::FileExists(stale));
  const std::string content = qeltest::ReadFileBytes(today);
  // Appended to the day's file, one CRLF-ended record per call, text in the ANSI code page.
  const std::regex record(
      "earlier run\r\n"
      "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\[info\\] \\[\\d+\\] "
      "\\[host_process\\.cpp Lua_Logout: 77\\] log:hello \\?\\?\r\n"
      "\\[[^\\]]+\\] \\[info\\] \\[\\d+\\] \\[host_process\\.cpp Lua_Logout: 78\\] log:second\r\n");
  EXPECT_TRUE(std::regex_match(content, record)) << content;
}

}  // namespace
