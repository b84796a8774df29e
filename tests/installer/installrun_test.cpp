// The install run behind the dialog: pacing, the worker, the progress position beside a running
// event, the messages to the listening window and the application, and the application start.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include <lua.hpp>

#include "base/strconv.h"
#include "enginerun.h"
#include "installmgr.h"
#include "installrun.h"
#include "listenwindow.h"
#include "qelscriptengine/qelscriptengine.h"
#include "testutil.h"

namespace {

HANDLE g_entered = nullptr;
HANDLE g_release = nullptr;
std::string g_steps;                      // events of the worker, in order
qeltest::ListenWindow* g_app = nullptr;   // the stand-in application window
// Records how many messages the application window had received at the moment the OnInstall event
// ran, which shows whether the start message came before it.
size_t g_appMessagesAtOnInstall = 0;

// Lua-callable step recorder. When the step is OnInstall and an application window is listening,
// it also takes that window's message count.
int Step(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  if (name == "OnInstall" && g_app) g_appMessagesAtOnInstall = g_app->Messages().size();
  g_steps += name + ";";
  return 0;
}

int Block(lua_State*) {
  SetEvent(g_entered);
  WaitForSingleObject(g_release, 30000);
  return 0;
}

using qeltest::RunLuaHere;

class InstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = QELScriptEngine::Instance().State();
    lua_register(L, "test_step", Step);
    lua_register(L, "test_block", Block);
    g_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_steps.clear();
  }
  // Clears the handlers this fixture's tests define so later tests on the shared engine do not run
  // them, then closes the events.
  void TearDown() override {
    RunLuaHere("QELSE_OnInstall = nil QELSE_BeforeComplete = nil");
    CloseHandle(g_entered);
    CloseHandle(g_release);
  }
};

TEST(ProgressPacing, FortyNineStepsReachNinetyEightAndWaitThere) {
  int value = 0;
  // NextProgressValue adds 2 only while the sum stays below the maximum. So 96 goes to 98, but 98
  // + 2 = 100 is not below 100 and it stays at 98. With maximum 50, 47 goes to 49 but 48 stays,
  // and with maximum 1 the value 0 stays.
  for (int step = 1; step <= 49; ++step) value = NextProgressValue(value, 100);
  EXPECT_EQ(value, 98);
  EXPECT_EQ(NextProgressValue(98, 100), 98);
  // A value already at the maximum is left there.
  EXPECT_EQ(NextProgressValue(100, 100), 100);
  EXPECT_EQ(NextProgressValue(0, 100), 2);
  EXPECT_EQ(NextProgressValue(0, 1), 0);
  EXPECT_EQ(NextProgressValue(47, 50), 49);
  EXPECT_EQ(NextProgressValue(48, 50), 48);
}

TEST(ProgressPacing, LabelElapseAndImages) {
  // The label embeds the percentage followed by a full-width percent sign.
  EXPECT_EQ(ProgressLabelText(2), L"安装中...  (2\uFF05)");
  EXPECT_EQ(ProgressLabelText(100), L"安装中...  (100\uFF05)");
  EXPECT_EQ(ProgressElapse(70344314), 217u);
  EXPECT_EQ(ProgressElapse(0), 0u);
  // The size lookup yields zero when the module has no payload resource.
  EXPECT_EQ(PayloadResourceSize(GetModuleHandleW(nullptr)), 0u);  // this program carries no payload
  // Animation image names embed the frame number.
  EXPECT_EQ(AnimationImageName(2), L"Image/InstallBk2.png");
}

TEST_F(InstallRunTest, WorkerTellsTheApplicationRunsBothEventsThenPostsDone) {
  // The application window is found by window class and name; the dialog is a plain listening
  // window that receives the done message.
  qeltest::ListenWindow app(kAppWindowClass, false, kAppWindowName);
  qeltest::ListenWindow dialog;
  g_app = &app;
  RunLuaHere("function QELSE_OnInstall() test_step('OnInstall') end "
         "function QELSE_BeforeComplete() test_step('BeforeComplete') end");
  // The worker runs on its own thread; the test blocks on the done message with a 30-second limit.
  ASSERT_TRUE(StartInstallWorker(dialog.Handle()));
  ASSERT_TRUE(dialog.WaitFor(kInstallDoneMessage, 30000));
  g_app = nullptr;
  EXPECT_EQ(g_steps, "OnInstall;BeforeComplete;");
  EXPECT_EQ(g_appMessagesAtOnInstall, 1u);  // 3023 arrived before the first event ran
  const auto appMessages = app.Messages();
  // Exactly one message reaches the application, with both parameters zero.
  ASSERT_EQ(appMessages.size(), 1u);
  EXPECT_EQ(appMessages[0].message, kAppInstallStartingMessage);
  EXPECT_EQ(appMessages[0].wParam, 0u);
  EXPECT_EQ(appMessages[0].lParam, 0);
  const auto dialogMessages = dialog.Messages();
  ASSERT_EQ(dialogMessages.size(), 1u);
  EXPECT_EQ(dialogMessages[0].message, kInstallDoneMessage);
}

TEST_F(InstallRunTest, WorkerWithoutApplicationWindowStillFinishes) {
  qeltest::ListenWindow dialog;
  // The missing BeforeComplete handler is skipped and no application window exists, yet the worker
  // must still post done.
  RunLuaHere("function QELSE_OnInstall() test_step('OnInstall') end QELSE_BeforeComplete = nil");
  ASSERT_TRUE(StartInstallWorker(dialog.Handle()));
  ASSERT_TRUE(dialog.WaitFor(kInstallDoneMessage, 30000));
  EXPECT_EQ(g_steps, "OnInstall;");
}

// The UI thread's write of the position never waits for, and never enters the engine beside, an
// event that runs on another thread.
TEST_F(InstallRunTest, PositionIsWrittenOnlyWhileNoEventRuns) {
  QELScriptEngine& engine = QELScriptEngine::Instance();
  // With no event running, the position is written into the engine global at once.
  EXPECT_TRUE(PublishProgressPosition(10));
  EXPECT_EQ(engine.GetGlobalInteger("global_install_progress_pos"), 10);

  RunLuaHere("function QELSE_OnInstall() test_block() end");
  std::thread worker([] { CInstallMgr::Instance().OnInstall(); });
  ASSERT_EQ(WaitForSingleObject(g_entered, 30000), WAIT_OBJECT_0);
  EXPECT_FALSE(PublishProgressPosition(40));  // returns at once: the event holds the lock
  SetEvent(g_release);
  worker.join();
  // The refused write is dropped, not queued: after the event ends the global still holds 10.
  EXPECT_EQ(engine.GetGlobalInteger("global_install_progress_pos"), 10);
  EXPECT_TRUE(PublishProgressPosition(42));
  EXPECT_EQ(engine.GetGlobalInteger("global_install_progress_pos"), 42);
}

TEST(BringToFront, MakesTheWindowTheForegroundWindow) {
  qeltest::ListenWindow other;
  qeltest::ListenWindow window;
  // The other window is brought forward first, so the target is not already in the foreground
  // before its own call.
  BringToFront(other.Handle());
  BringToFront(window.Handle());
  EXPECT_EQ(GetForegroundWindow(), window.Handle());
  EXPECT_TRUE(IsWindowVisible(window.Handle()));
}

TEST(CompanionMarker, OnlyTheFileNameCounts) {
  // Matching is case-sensitive on the marker and limited to the text after the last backslash. The
  // marker may stand anywhere in the file name, but in a folder name it does not count.
  EXPECT_TRUE(CompanionMarkerWanted(L"C:\\Downloads\\QMZaVoSetup@ung.exe"));
  EXPECT_TRUE(CompanionMarkerWanted(L"C:\\Downloads\\@ungQMZaVoSetup.exe"));
  EXPECT_FALSE(CompanionMarkerWanted(L"C:\\Downloads\\QMZaVoSetup@UNG.exe"));
  EXPECT_FALSE(CompanionMarkerWanted(L"C:\\Downloads@ung\\QMZaVoSetup.exe"));
  EXPECT_FALSE(CompanionMarkerWanted(L"QMZaVoSetup@ung.exe"));  // no backslash: no file name
  EXPECT_FALSE(CompanionMarkerWanted(L""));
}

TEST(CompanionMarker, ConfigFolderIsBelowLocalApplicationData) {
  const std::wstring folder = CompanionConfigFolder(nullptr);
  ASSERT_FALSE(folder.empty());
  // Streamed as UTF-8 so a failing path is readable in the test log.
  EXPECT_NE(folder.find(L"\\Corvalt\\VODoruzu\\"), std::wstring::npos) << qel::WideToUtf8(folder);
  EXPECT_EQ(folder.back(), L'\\');
  // The folder must exist once the call returns.
  EXPECT_NE(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH));
  // The folder must start with LOCALAPPDATA, compared case-insensitively.
  EXPECT_EQ(_wcsnicmp(folder.c_str(), local, wcslen(local)), 0) << qel::WideToUtf8(folder);
}

TEST(LaunchInstalledApplication, AtTheShellLevelTheParentIsTheShell) {
  qeltest::TempFolder folder(L"launch");
  // A probe program is copied under the application's name. The report read back names the started
  // program's parent process and that parent's id.
  ASSERT_TRUE(CopyFileW(qeltest::BuildPath(L"tests/testtools/parentprobe.exe").c_str(),
                        (folder / L"QMZaVo.exe").c_str(), FALSE));
  // The final true asks for a launch at the shell level, so the parent is expected to be the shell
  // rather than this process.
  LaunchInstalledApplication(folder.Path(), L"QMZaVo.exe", L"/from-test", true);
  const std::string report = qeltest::WaitForStartReport(folder.Path());
  ASSERT_FALSE(report.empty());
  // The shell may already have ended when the application looks at its parent.
  EXPECT_TRUE(report.find("parent=explorer.exe\n") != std::string::npos ||
              report.find("parent=?\n") != std::string::npos) << report;
  // Whatever the parent name, it must not be this test process.
  EXPECT_EQ(report.find("parentpid=" + std::to_string(GetCurrentProcessId()) + "\n"), std::string::npos) << report;
}

TEST(LaunchInstalledApplication, WithTheDefaultVerbTheInstallerIsTheParent) {
  qeltest::TempFolder folder(L"launch");
  ASSERT_TRUE(CopyFileW(qeltest::BuildPath(L"tests/testtools/parentprobe.exe").c_str(),
                        (folder / L"QMZaVo.exe").c_str(), FALSE));
  LaunchInstalledApplication(folder.Path(), L"QMZaVo.exe", L"/from-test", false);
  const std::string report = qeltest::WaitForStartReport(folder.Path());
  // With false, the test process itself is the parent, and the argument text reaches the started
  // program.
  EXPECT_NE(report.find("parent=installer_unit_tests.exe\n"), std::string::npos) << report;
  EXPECT_NE(report.find("parentpid=" + std::to_string(GetCurrentProcessId()) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("/from-test"), std::string::npos) << report;
}

}  // namespace
