// Process, privilege and path helpers against real processes, folders and devices under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/qelprocesstoolhelp.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "testappclient.h"
#include "testutil.h"

namespace {

using qeltest::App;
using qeltest::CopyOfTestApp;
using qeltest::ProcessIdsInSnapshotOrder;
using qeltest::StartApp;
using qeltest::TempFolder;
using qeltest::WaitUntil;

// ---------------------------------------------------------------------------------------------

TEST(CreateDirectoryTree, CreatesEveryMissingParentAndAcceptsAnExistingFolder) {
  // The nested path has two missing levels and a space in a folder name. A second call on the now
  // existing folder must still succeed.
  TempFolder temp(L"pth_tree");
  const std::wstring deep = temp / L"a\\b c\\d";
  EXPECT_TRUE(CreateDirectoryTree(deep));
  EXPECT_TRUE(PathIsDirectoryW(deep.c_str()));
  EXPECT_TRUE(CreateDirectoryTree(deep)) << "an existing folder";
  EXPECT_TRUE(CreateDirectoryTree(temp.Path())) << "an existing folder";
}

TEST(CreateDirectoryTree, FailsWhereAFileStandsInTheWay) {
  TempFolder temp(L"pth_tree");
  const std::wstring file = temp / L"file.txt";
  ASSERT_TRUE(qeltest::WriteFileBytes(file, "content"));
  EXPECT_FALSE(CreateDirectoryTree(file)) << "a file of that name is no folder";
  // The failed call must leave the file's content as it was.
  EXPECT_EQ(qeltest::ReadFileBytes(file), "content");
  // A path that runs through a file, and an empty path, both fail.
  EXPECT_FALSE(CreateDirectoryTree(file + L"\\sub"));
  EXPECT_FALSE(CreateDirectoryTree(L""));
}

// ---------------------------------------------------------------------------------------------

TEST(KillProcess, AProcessThatClosesOnRequestEndsByItself) {
  TempFolder temp(L"pth_kill");
  // Started with no options, the test app closes when asked through its window and exits with 7.
  App app = StartApp(temp);
  EXPECT_TRUE(KillProcess(app.pid));
  EXPECT_EQ(app.ExitCode(), 7u) << "closed through its window (7), not terminated (0)";
}

TEST(KillProcess, AProcessThatIgnoresTheRequestIsTerminatedWithExitCode0) {
  TempFolder temp(L"pth_kill");
  // With --ignore-close the app stays after the request, so KillProcess has to terminate it.
  App app = StartApp(temp, L"--ignore-close");
  EXPECT_TRUE(KillProcess(app.pid));
  // The process must already have ended when KillProcess returns, and terminating it gives exit
  // code 0.
  EXPECT_EQ(app.ExitCode(0), 0u) << "gone when KillProcess returns, terminated with exit code 0";
}

TEST(KillProcess, AProcessThatIsGoneAlreadyOrIdZeroCountsAsGone) {
  TempFolder temp(L"pth_kill");
  App app = StartApp(temp, L"--exit-after 10");
  // The app exits by itself with 5 after its delay.
  ASSERT_EQ(app.ExitCode(), 5u);
  const DWORD pid = app.pid;
  app.process.reset();  // the id is free once no handle keeps the process object
  // An ended process, id 0 and an id as large as 0xFFFFFFF0 all count as success.
  EXPECT_TRUE(KillProcess(pid));
  EXPECT_TRUE(KillProcess(0));
  EXPECT_TRUE(KillProcess(0xFFFFFFF0));
}

// ---------------------------------------------------------------------------------------------

TEST(FindProcessIdByName, FindsTheFirstCopyInSnapshotOrderIgnoringCase) {
  TempFolder temp(L"pth_find");
  const std::wstring exe = CopyOfTestApp(temp, L"QelFindMe.exe");

  // This snapshot is taken before either copy starts, so it cannot list them. FindProcessIdByName
  // answers from the last snapshot taken, and 0xFFFFFFFF means none was found.
  CProcessToolHelp early;
  early.TakeSnapshot();
  App first = StartApp(temp, L"", exe);
  App second = StartApp(temp, L"", exe);
  EXPECT_EQ(early.FindProcessIdByName(L"QelFindMe.exe"), 0xFFFFFFFFu) << "the old snapshot does not know them";

  // After a new snapshot, the first of the two copies in snapshot order is returned, matched
  // without regard to case.
  early.TakeSnapshot();
  const std::vector<DWORD> order = ProcessIdsInSnapshotOrder(L"QelFindMe.exe");
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(early.FindProcessIdByName(L"qelfindme.EXE"), order[0]);
  EXPECT_TRUE(order[0] == first.pid || order[0] == second.pid);

  CProcessToolHelp fresh;  // takes its snapshot on first use
  EXPECT_EQ(fresh.FindProcessIdByName(L"QELFINDME.exe"), order[0]);
  // A name without its extension, or an empty name, matches nothing.
  EXPECT_EQ(fresh.FindProcessIdByName(L"QelFindMe"), 0xFFFFFFFFu) << "the whole file name must match";
  EXPECT_EQ(fresh.FindProcessIdByName(L""), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------------------------

std::wstring DeviceOf(const wchar_t* drive) {
  // QueryDosDeviceW writes the device the drive maps to; an empty string means the query failed.
  wchar_t device[MAX_PATH] = {};
  if (!QueryDosDeviceW(drive, device, MAX_PATH)) return {};
  return device;
}

TEST(DevicePathToDosPath, RewritesTheLeadingDeviceToItsDrive) {
  const std::wstring c = DeviceOf(L"C:");
  ASSERT_FALSE(c.empty());
  // The C: device must look like \Device\<name>, with exactly two backslashes, so that the cases
  // below can build paths from it.
  ASSERT_EQ(std::count(c.begin(), c.end(), L'\\'), 2) << qel::WideToUtf8(c);
  struct Case {
    std::wstring in;
    bool ok;
    std::wstring out;
  } cases[] = {
      {c + L"\\Windows\\notepad.exe", true, L"C:\\Windows\\notepad.exe"},
      {c + L"\\x" + c + L"\\y.exe", true, L"C:\\x" + c + L"\\y.exe"},  // later text is a folder name
      {c, true, L"C:"},
      {L"\\Device\\QelNoSuchVolume\\a.exe", false, L"\\Device\\QelNoSuchVolume\\a.exe"},
      {L"", false, L""},
  };
  // Only the leading device is rewritten, and a path equal to the device becomes the bare drive.
  // An unknown device or an empty path fails and is left unchanged.
  for (const Case& k : cases) {
    CProcessToolHelp tool;
    std::wstring path = k.in;
    EXPECT_EQ(tool.DevicePathToDosPath(path), k.ok) << qel::WideToUtf8(k.in);
    EXPECT_EQ(path, k.out) << qel::WideToUtf8(k.in);
  }
}

TEST(DevicePathToDosPath, TheImagePathOfThisProcessBecomesItsModulePath) {
  wchar_t image[MAX_PATH] = {};
  // The image file name comes in device form, while GetModuleFileNameW gives the drive-letter form
  // of the same file.
  ASSERT_GT(GetProcessImageFileNameW(GetCurrentProcess(), image, MAX_PATH), 0u);
  wchar_t module[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  CProcessToolHelp tool;
  std::wstring path = image;
  ASSERT_TRUE(tool.DevicePathToDosPath(path)) << qel::WideToUtf8(image);
  // The two paths are compared without regard to case.
  EXPECT_EQ(lstrcmpiW(path.c_str(), module), 0) << qel::WideToUtf8(path) << " / " << qel::WideToUtf8(module);
}

// ---------------------------------------------------------------------------------------------

TEST(EnablePrivilege, AdjustsKnownPrivilegesAndRejectsUnknownNames) {
  struct {
    const wchar_t* name;
    bool enable;
    bool result;
  } cases[] = {
      {L"SeDebugPrivilege", true, true},
      {L"SeShutdownPrivilege", true, true},
      {L"SeShutdownPrivilege", false, true},
      {L"SeQelNoSuchPrivilege", true, false},
      {L"", true, false},
  };
  // Known names succeed whether enabling or disabling. A name the system does not know, or an
  // empty one, fails.
  for (const auto& k : cases)
    EXPECT_EQ(EnablePrivilege(k.name, k.enable), k.result) << qel::WideToUtf8(k.name) << " " << k.enable;
}

// ---------------------------------------------------------------------------------------------

// Waits for a process of that executable name to appear and ends it.
bool AppearsAndIsEnded(const std::wstring& exeName) {
  // 0xFFFFFFFF is FindProcessIdByName's answer for not found.
  DWORD pid = 0xFFFFFFFF;
  const bool seen = WaitUntil([&] {
    // Each poll uses a new tool, since a snapshot does not list processes started after it.
    CProcessToolHelp tool;
    pid = tool.FindProcessIdByName(exeName);
    return pid != 0xFFFFFFFF;
  });
  if (seen) KillProcess(pid);
  return seen;
}

TEST(ProcessLauncherExplorerLevel, StartsTheProgramThroughTheDesktopShell) {
  TempFolder temp(L"pth_shell");
  const std::wstring exe = CopyOfTestApp(temp, L"QelShellStart.exe");
  // A result above 31 counts as started; the copy then has to appear as a process.
  EXPECT_GT(ProcessLauncherExplorerLevel(exe, L"--exit-after 60000"), 31u);
  EXPECT_TRUE(AppearsAndIsEnded(L"QelShellStart.exe"));
  EXPECT_GT(ProcessLauncherExplorerLevel(exe, L""), 31u) << "empty parameters give an empty pair of quotes";
  EXPECT_TRUE(AppearsAndIsEnded(L"QelShellStart.exe"));
}

TEST(ProcessLauncherExplorerLevel, APathOutsideTheAnsiCodePageStillStartsTheRightProgram) {
  const std::wstring name = L"QelShell\x6D4B\x8BD5.exe";
  // If the name survives a round trip through the ANSI code page, an ANSI-only launch would also
  // work and the test would show nothing, so it is skipped.
  if (qel::AnsiToWide(qel::WideToAnsi(name)) == name) GTEST_SKIP() << "the ANSI code page holds these characters";
  // The folder name also holds characters outside ASCII.
  TempFolder temp(L"pth_shell_\x00E9\x6D4B");
  const std::wstring exe = CopyOfTestApp(temp, name);
  EXPECT_GT(ProcessLauncherExplorerLevel(exe, L""), 31u);
  EXPECT_TRUE(AppearsAndIsEnded(name));
}

}  // namespace
