// The install dialog driven as a user would, under Xvfb: clicks and keys at the controls'
// positions, boxes answered, the caller's listening window, and the started application.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"
#include "collectorclient.h"
#include "dialogsession.h"
#include "listenwindow.h"
#include "msgboxanswer.h"
#include "testutil.h"

namespace {

using qeltest::DialogSession;

constexpr UINT kFinishMessage = 3014;

std::wstring DialogInstaller() { return qeltest::BuildPath(L"tests/installer/inst_dialog.exe"); }
std::string Utf8(const std::wstring& text) { return qel::WideToUtf8(text); }
std::string Ansi(const std::wstring& text) { return qel::WideToAnsi(text); }


// An install folder holding the stand-in application, which records how it was started.
void PlaceApplication(const std::wstring& folder) {
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(qeltest::BuildPath(L"tests/testtools/parentprobe.exe").c_str(),
                        (folder + L"\\QMZaVo.exe").c_str(), FALSE));
}

std::wstring CompanionConfigFile() {
  wchar_t local[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
  return std::wstring(local) + L"\\Corvalt\\VODoruzu\\Config.ini";
}

// Closes the start view through the close button and its question.
void CloseFromStartView(DialogSession& run) {
  run.Click(qeltest::kCloseButton);
  const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);
  EXPECT_EQ(box.text, L"您确定要退出安装程序？");
}

TEST(DialogStartView, TitleFolderLicenceAndTheCloseQuestion) {
  qeltest::TempFolder temp(L"dlgstart");
  const std::wstring folder = temp / L"Corvalt\\QMZaVo";
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  DialogSession run(DialogInstaller(), L"");
  HWND dialog = run.WaitForDialog();
  ASSERT_TRUE(dialog);
  wchar_t title[64] = {};
  GetWindowTextW(dialog, title, 64);
  EXPECT_STREQ(title, L"QumoZaVo安装");

  // Unticked licence: the install button does nothing.
  run.Click(qeltest::kLicenceOption);
  run.Click(qeltest::kInstallButton);
  Sleep(800);
  EXPECT_FALSE(qeltest::FindMessageBox(run.Pid()));
  EXPECT_FALSE(run.HasLine("event:QELSE_BeforeInstall"));

  // Cancel keeps the dialog; OK ends the run.
  run.Click(qeltest::kCloseButton);
  auto box = qeltest::AnswerMessageBox(run.Pid(), IDCANCEL, 15000);
  EXPECT_EQ(box.caption, L"提醒");
  EXPECT_EQ(box.text, L"您确定要退出安装程序？");
  Sleep(500);
  EXPECT_TRUE(IsWindow(dialog));
  CloseFromStartView(run);

  const auto& r = run.Finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0u);
  const int dashes = r.IndexOf("xm -----------------------------");
  ASSERT_GE(dashes, 0) << r.Joined();
  EXPECT_EQ(r.lines[dashes + 1], "xm " + Ansi(folder)) << r.Joined();
  EXPECT_EQ(r.IndexOf("xm event:QELSE_BeforeInstall"), -1);
}

TEST(DialogStartView, TickingTheLicenceAgainEnablesInstall) {
  qeltest::TempFolder temp(L"dlglicence");
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", temp / L"QMZaVo");
  qeltest::ScopedEnv space(L"QEL_TEST_NEED_SPACE", L"1099511627776000000");
  DialogSession run(DialogInstaller(), L"");
  ASSERT_TRUE(run.WaitForDialog());
  run.Click(qeltest::kLicenceOption);
  run.Click(qeltest::kLicenceOption);
  run.Click(qeltest::kInstallButton);
  const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);  // the checks ran
  EXPECT_EQ(box.caption, L"提示");
  CloseFromStartView(run);
  EXPECT_EQ(run.Finish().exitCode, 0u);
}

TEST(DialogStartView, RefusedFoldersAndTooLittleSpace) {
  qeltest::TempFolder temp(L"dlgrefuse");
  qeltest::ScopedEnv space(L"QEL_TEST_NEED_SPACE", L"1099511627776000000");  // 1048576000000 MiB
  DialogSession run(DialogInstaller(), L"");
  ASSERT_TRUE(run.WaitForDialog());

  for (const char* refused : {"\\\\server\\share\\QMZaVo", "C:\\", "C:\\Windows", "relative\\QMZaVo"}) {
    run.TypePath(refused);
    run.Click(qeltest::kInstallButton);
    const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);
    EXPECT_EQ(box.caption, L"错误") << refused;
    EXPECT_EQ(box.text, L"安装路径非法，请重新修改！") << refused;
    run.Click(qeltest::kViewBackground);  // the window is active again before the next field edit
  }

  // A folder that does not exist yet is created by the check, before the free space is looked at.
  const std::wstring typed = temp / L"new\\QMZaVo";
  run.TypePath(Utf8(typed));
  run.Click(qeltest::kInstallButton);
  const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);
  EXPECT_EQ(box.caption, L"提示");
  EXPECT_EQ(box.text, L"磁盘剩余可用空间不足,安装程序需要1048576000000.00MB的空间来完成安装！");
  EXPECT_TRUE(qeltest::FileExists(typed));

  CloseFromStartView(run);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.IndexOf("xm event:QELSE_BeforeInstall"), -1) << r.Joined();
}

TEST(DialogStartView, FolderPickerAppendsTheBaseFolder) {
  qeltest::TempFolder temp(L"dlgpick");
  const std::wstring picked = temp / L"picked";
  CreateDirectoryW(picked.c_str(), nullptr);
  qeltest::ScopedEnv space(L"QEL_TEST_NEED_SPACE", L"1099511627776000000");
  DialogSession run(DialogInstaller(), L"");
  ASSERT_TRUE(run.WaitForDialog());
  run.Click(qeltest::kSelectPathButton);
  HWND picker = nullptr;
  for (int i = 0; i < 200 && !picker; ++i, Sleep(100)) picker = qeltest::FindMessageBox(run.Pid());
  ASSERT_TRUE(picker);
  Sleep(500);
  run.Type(picker, Utf8(picked));
  run.Keys(picker, "Return");
  ASSERT_TRUE(run.WaitForLine("CheckDir "));
  // The field now names the picked folder with the base appended; the install checks create it.
  run.Click(qeltest::kInstallButton);
  const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);
  EXPECT_EQ(box.caption, L"提示");
  EXPECT_TRUE(qeltest::FileExists(picked + L"\\Corvalt\\QMZaVo"));
  CloseFromStartView(run);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_TRUE(r.HasLine("xm CheckDir " + Ansi(picked) + ", Corvalt\\QMZaVo")) << r.Joined();
}

// The whole road: options, install, the listener told before the completion view, the start
// button starting the application through the desktop shell, QELSE_AfterComplete, exit code 0.
TEST(DialogInstall, InstallCompleteAndStartThroughTheShell) {
  qeltest::TempFolder temp(L"dlginstall");
  const std::wstring folder = temp / L"QMZaVo";
  PlaceApplication(folder);
  DeleteFileW(CompanionConfigFile().c_str());
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  qeltest::ListenWindow listener;
  DialogSession run(DialogInstaller(), L"/InstallListenWnd " + listener.HandleText());
  HWND dialog = run.WaitForDialog();
  ASSERT_TRUE(dialog);
  run.Click(qeltest::kDesktopOption);  // untick
  run.Click(qeltest::kInstallButton);
  ASSERT_TRUE(run.WaitForLine("event:QELSE_BeforeInstall", 15000));
  const ULONGLONG started = GetTickCount64();
  ASSERT_TRUE(listener.WaitFor(kFinishMessage, 60000));
  // A quick worker does not wait for the bar's 49 steps: the next step after it completes.
  EXPECT_LT(GetTickCount64() - started, 10000u);
  EXPECT_FALSE(qeltest::FileExists(folder + L"\\started.txt"));  // the application waits for the user
  ASSERT_EQ(listener.Messages().size(), 1u);
  Sleep(500);
  EXPECT_EQ(GetForegroundWindow(), dialog);
  run.Click(qeltest::kStartButton);
  const std::string report = qeltest::WaitForStartReport(folder, 20000);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.HasLine("xm InstallPath=[" + Ansi(folder) + "]")) << r.Joined();
  EXPECT_TRUE(r.HasLine("xm options=true,false,false")) << r.Joined();  // start with Windows: off by default
  EXPECT_TRUE(r.HasLine("xm ProcessLauncherExplorerLevel~!")) << r.Joined();
  EXPECT_TRUE(r.HasLine("xm progress_pos=100")) << r.Joined();
  EXPECT_GE(r.IndexOf("xm event:QELSE_AfterComplete"), 0) << r.Joined();
  ASSERT_FALSE(report.empty());
  EXPECT_TRUE(report.find("parent=explorer.exe\n") != std::string::npos || report.find("parent=?\n") != std::string::npos)
      << report;
  EXPECT_EQ(report.find("parentpid=" + std::to_string(run.Pid()) + "\n"), std::string::npos) << report;
  EXPECT_FALSE(qeltest::FileExists(CompanionConfigFile()));  // no "@ung" in the file name
}

TEST(DialogInstall, WithoutCompletionViewTheApplicationStartsAtOnce) {
  qeltest::TempFolder temp(L"dlgnoview");
  const std::wstring folder = temp / L"QMZaVo";
  PlaceApplication(folder);
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  qeltest::ScopedEnv noView(L"QEL_TEST_NO_COMPLETE_VIEW", L"1");
  qeltest::ScopedEnv shellExecute(L"QEL_TEST_SHELL_EXECUTE", L"1");
  qeltest::ScopedEnv parameter(L"QEL_TEST_START_PARAMETER", L"/fromsetup");
  qeltest::ListenWindow listener;
  DialogSession run(DialogInstaller(), L"/InstallListenWnd " + listener.HandleText());
  ASSERT_TRUE(run.WaitForDialog());
  run.DoubleClick(qeltest::kInstallButton);  // a second click during the switch to the progress view
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_FALSE(r.timedOut);
  int beforeInstall = 0;
  for (const auto& line : r.lines) beforeInstall += line == "xm event:QELSE_BeforeInstall";
  EXPECT_EQ(beforeInstall, 1) << r.Joined();
  EXPECT_GE(r.IndexOf("xm event:QELSE_AfterComplete"), 0) << r.Joined();
  EXPECT_EQ(listener.Messages().size(), 1u);
  const std::string report = qeltest::WaitForStartReport(folder, 20000);
  EXPECT_NE(report.find("parent=inst_dialog.exe\n"), std::string::npos) << report;
  EXPECT_NE(report.find("/fromsetup"), std::string::npos) << report;
}

TEST(DialogInstall, UngInTheFileNameWritesTheCompanionMarker) {
  qeltest::TempFolder temp(L"dlgung");
  const std::wstring folder = temp / L"QMZaVo";
  PlaceApplication(folder);
  const std::wstring exe = temp / L"QMZaVoSetup@ung.exe";
  ASSERT_TRUE(CopyFileW(DialogInstaller().c_str(), exe.c_str(), FALSE));
  DeleteFileW(CompanionConfigFile().c_str());
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  qeltest::ScopedEnv noView(L"QEL_TEST_NO_COMPLETE_VIEW", L"1");
  // A listening-window value that is no window is harmless.
  DialogSession run(exe, L"/InstallListenWnd 65535");
  ASSERT_TRUE(run.WaitForDialog());
  run.Click(qeltest::kInstallButton);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_FALSE(r.timedOut);
  wchar_t value[16] = {};
  GetPrivateProfileStringW(L"VODoruzu", L"GuideNewbieIndex", L"", value, 16, CompanionConfigFile().c_str());
  EXPECT_STREQ(value, L"5");
  DeleteFileW(CompanionConfigFile().c_str());
}

// A worker slower than the 49 steps: the run waits for it, and no close request ends the process
// under it.
TEST(DialogInstall, SlowWorkerCannotBeClosedAway) {
  qeltest::TempFolder temp(L"dlgslow");
  const std::wstring folder = temp / L"QMZaVo";
  PlaceApplication(folder);
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  qeltest::ScopedEnv slow(L"QEL_TEST_WORKER_MS", L"16000");
  qeltest::ListenWindow listener;
  DialogSession run(DialogInstaller(), L"/InstallListenWnd " + listener.HandleText());
  HWND dialog = run.WaitForDialog();
  ASSERT_TRUE(dialog);
  run.Click(qeltest::kInstallButton);
  ASSERT_TRUE(run.WaitForLine("event:QELSE_OnInstall", 15000));
  const ULONGLONG started = GetTickCount64();
  run.Click(qeltest::kCloseButton);  // hidden: nothing asks
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  run.Keys(dialog, "alt+F4");
  Sleep(1000);
  EXPECT_FALSE(qeltest::FindMessageBox(run.Pid()));
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_TRUE(run.HasLine("close refused while the install runs"));
  ASSERT_TRUE(listener.WaitFor(kFinishMessage, 60000));
  EXPECT_GE(GetTickCount64() - started, 14000u);  // the worker's own 16 s, not the bar's pace
  EXPECT_TRUE(run.HasLine("event:QELSE_BeforeComplete"));
  EXPECT_TRUE(run.HasLine("progress reached 98 after"));  // the bar waited below its maximum
  // Once the worker is done, a close request from the completion view ends the run without the
  // application or QELSE_AfterComplete.
  Sleep(300);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.IndexOf("xm event:QELSE_AfterComplete"), -1) << r.Joined();
  EXPECT_FALSE(qeltest::FileExists(folder + L"\\started.txt"));
}

// The progress label as the dialog shows it (the dialog traces each new label text).
std::vector<std::string> ProgressLabels(const qeltest::CaptureResult& r) {
  const std::string prefix = "xm progress label: ";
  std::vector<std::string> labels;
  for (const auto& line : r.lines)
    if (line.compare(0, prefix.size(), prefix) == 0) labels.push_back(line.substr(prefix.size()));
  return labels;
}

TEST(DialogInstall, ProgressLabelAfterTheFirstStep) {
  qeltest::TempFolder temp(L"dlglabel");
  const std::wstring folder = temp / L"QMZaVo";
  PlaceApplication(folder);
  qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
  qeltest::ScopedEnv noView(L"QEL_TEST_NO_COMPLETE_VIEW", L"1");
  qeltest::ScopedEnv worker(L"QEL_TEST_WORKER_MS", L"1500");  // still running at the first step
  DialogSession run(DialogInstaller(), L"");
  ASSERT_TRUE(run.WaitForDialog());
  run.Click(qeltest::kInstallButton);
  const auto& r = run.Finish();
  EXPECT_EQ(r.exitCode, 0u);
  const auto labels = ProgressLabels(r);
  ASSERT_GE(labels.size(), 2u) << r.Joined();
  // The trace reaches the debugger in the system's ANSI code page: under a Western one the CJK
  // characters arrive as '?' and the full-width percent sign as '%' (the exact characters are
  // checked where the text is made); the two spaces and the value arrive as they are.
  EXPECT_EQ(labels.front(), Ansi(L"安装中...  (2％)")) << r.Joined();
  EXPECT_EQ(labels.back(), Ansi(L"安装中...  (100％)")) << r.Joined();
}

// Pasted into the path field: 10 000 characters, and control characters. The field keeps what it
// can hold; the install button refuses with the box and the dialog goes on.
TEST(DialogStartView, OverlongAndControlCharacterPathsAreRefused) {
  qeltest::ScopedEnv space(L"QEL_TEST_NEED_SPACE", L"1099511627776000000");  // nothing is installed even if accepted
  DialogSession run(DialogInstaller(), L"");
  HWND dialog = run.WaitForDialog();
  ASSERT_TRUE(dialog);
  const struct {
    std::wstring text;
    const char* reason;
  } cases[] = {
      {L"C:\\" + std::wstring(9997, L'a'), "longer than 200 characters"},
      {L"C:\\Corvalt\x01\x07\x1b\x7f\tQMZaVo", "characters a folder name cannot hold"},
      {L"C:\\Corvalt\\" + std::wstring(10000, L'\x01'), nullptr},  // either reason
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(qeltest::SetClipboardText(nullptr, c.text));
    run.Click(qeltest::kPathField);
    run.Keys(dialog, "End shift+Home ctrl+v");
    run.Click(qeltest::kInstallButton);
    const auto box = qeltest::AnswerMessageBox(run.Pid(), IDOK, 15000);
    EXPECT_EQ(box.caption, L"错误") << c.text.size();
    EXPECT_EQ(box.text, L"安装路径非法，请重新修改！") << c.text.size();
    if (c.reason) {
      EXPECT_TRUE(run.WaitForLine(std::string("folder refused (") + c.reason + ")", 5000)) << c.reason;
    }
    EXPECT_TRUE(IsWindow(dialog));
    run.Click(qeltest::kViewBackground);
  }
  CloseFromStartView(run);
  const auto& r = run.Finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.IndexOf("xm event:QELSE_BeforeInstall"), -1) << r.Joined();
  int refusals = 0;
  for (const auto& line : r.lines) refusals += line.rfind("xm folder refused (", 0) == 0;
  EXPECT_EQ(refusals, 3) << r.Joined();
}

// What an install of the shipped product writes into the prefix, taken away again so that later
// runs in the same prefix find no installed product.
class ShippedInstallCleanup {
 public:
  explicit ShippedInstallCleanup(std::wstring folder) : folder_(std::move(folder)) { Clean(); }
  ~ShippedInstallCleanup() { Clean(); }

 private:
  void Clean() {
    qeltest::RemoveTree(folder_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QMZaVo");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QMZaVo");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\QMZaVo");
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE, &run) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(run, L"QMZavo");
      RegCloseKey(run);
    }
    wchar_t desktop[MAX_PATH] = {}, programs[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE))
      DeleteFileW((std::wstring(desktop) + L"\\QumoZaVo.lnk").c_str());
    if (SHGetSpecialFolderPathW(nullptr, programs, CSIDL_COMMON_PROGRAMS, FALSE))
      qeltest::RemoveTree(std::wstring(programs) + L"\\QumoZaVo");
  }
  std::wstring folder_;
};

HWND WaitForApplicationWindow(DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += 100, Sleep(100))
    if (HWND window = FindWindowW(L"DODaduZizudaDer", L"QMRecordWnd_ZaVo")) return window;
  return nullptr;
}

// The shipped installer with the real product, clicked through from the start view to the
// started application. Its statistics go to the configuration's loopback endpoints.
TEST(DialogInstall, ShippedProductFromStartViewToTheRunningApplication) {
  const std::wstring shipped = qeltest::BuildPath(L"installer/QMZaVoSetup.exe");
  if (!qeltest::FileExists(qeltest::BuildPath(L"payload/APP.7Z"))) GTEST_SKIP() << "the build has no product payload";
  const std::wstring folder = L"C:\\Program Files (x86)\\Corvalt\\QMZaVo";
  ASSERT_FALSE(WaitForApplicationWindow(0));
  ShippedInstallCleanup cleanup(folder);
  qeltest::TempFolder temp(L"dlgproduct");
  const std::wstring exe = temp / L"QMZaVoSetup.exe";  // as downloaded: nothing beside it
  ASSERT_TRUE(CopyFileW(shipped.c_str(), exe.c_str(), FALSE));
  qeltest::ListenWindow listener;
  DialogSession run(exe, L"/InstallListenWnd " + listener.HandleText(), 180000);
  HWND dialog = run.WaitForDialog(60000);
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(run.WaitForLine("-----------------------------", 5000));

  run.Click(qeltest::kInstallButton);  // start view -> progress view
  ASSERT_TRUE(run.WaitForLine("progress label: ", 30000));
  EXPECT_TRUE(IsWindow(dialog));
  ASSERT_TRUE(listener.WaitFor(kFinishMessage, 120000));  // told just before the completion view
  Sleep(800);
  EXPECT_FALSE(WaitForApplicationWindow(0));  // the application waits for the start button
  run.Click(qeltest::kStartButton);
  const auto& r = run.Finish();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0u) << r.Joined();
  const int dashes = r.IndexOf("xm -----------------------------");
  ASSERT_GE(dashes, 0) << r.Joined();
  EXPECT_EQ(r.lines[dashes + 1], "xm " + Ansi(folder)) << r.Joined();  // the field showed the script's folder
  // The real worker is quicker than the bar: it ends at the next step, with 100.
  const auto labels = ProgressLabels(r);
  ASSERT_FALSE(labels.empty()) << r.Joined();
  EXPECT_EQ(labels.back(), Ansi(L"安装中...  (100％)"));

  for (const wchar_t* name : {L"QMZaVo.exe", L"Uninstall.exe", L"License.txt", L"func_helper.dll", L"pemostat.dll",
                              L"udp_pemo.dll", L"Uninst.dar0", L"Uninst.dar1"})
    EXPECT_TRUE(qeltest::FileExists(folder + L"\\" + name)) << Utf8(name);
  EXPECT_EQ(qeltest::ReadFileBytes(folder + L"\\QMZaVo.exe").substr(0, 2), "MZ");

  HWND application = WaitForApplicationWindow(30000);
  ASSERT_TRUE(application) << r.Joined();
  DWORD applicationPid = 0;
  GetWindowThreadProcessId(application, &applicationPid);
  EXPECT_NE(applicationPid, run.Pid());
  // The application was started by this test's run: end it before its folder is removed.
  qel::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, applicationPid));
  ASSERT_TRUE(process);
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 10000);
}

TEST(DialogRun, SecondCopyBringsTheDialogForwardAndEnds) {
  DialogSession first(DialogInstaller(), L"");
  HWND dialog = first.WaitForDialog();
  ASSERT_TRUE(dialog);
  qeltest::ListenWindow other;
  SetForegroundWindow(other.Handle());
  auto second = qeltest::RunUnderDebugger(L"\"" + DialogInstaller() + L"\"", 60000);
  EXPECT_EQ(second.exitCode, 0u);
  EXPECT_TRUE(second.HasLine("xm CreateAppInstance return true")) << second.Joined();
  EXPECT_EQ(GetForegroundWindow(), dialog);
  CloseFromStartView(first);
  EXPECT_EQ(first.Finish().exitCode, 0u);
}

TEST(DialogRun, LayoutThatCannotLoadEndsWithExitCodeOneAfterTheBox) {
  qeltest::MessageBoxAnswerer answerer;
  auto r = qeltest::RunUnderDebugger(L"\"" + qeltest::BuildPath(L"tests/installer/inst_nolayout.exe") + L"\"", 60000,
                                     [&](DWORD pid) { answerer.Start(pid, IDOK, 30000); });
  const auto& box = answerer.Wait();
  EXPECT_EQ(r.exitCode, 1u) << r.Joined();
  EXPECT_EQ(box.caption, L"Duilib");
  EXPECT_EQ(box.text, L"加载资源文件失败：Layout/Layout.xml");
}

TEST(DialogRun, MissingOrEmptySkinEndsWithoutAWindow) {
  auto empty = qeltest::RunUnderDebugger(L"\"" + qeltest::BuildPath(L"tests/installer/inst_emptyskin.exe") + L"\"");
  EXPECT_EQ(empty.exitCode, 0u);
  EXPECT_TRUE(empty.HasLine("xm ResSize == 0")) << empty.Joined();
  auto missing = qeltest::RunUnderDebugger(L"\"" + qeltest::BuildPath(L"tests/installer/inst_events.exe") + L"\"");
  EXPECT_EQ(missing.exitCode, 0u);
  EXPECT_TRUE(missing.HasLineContaining("ZIP 249")) << missing.Joined();
}

}  // namespace

namespace {

// A collector of our own on the statistics module's default dispatch port (the installer reports
// to 127.0.0.1:8700 unless a deployment sets another host).
class DispatchCollector {
 public:
  DispatchCollector() {
    const std::string tag = std::to_string(GetCurrentProcessId());
    out_ = "/tmp/qeltest-dlgstat-" + tag + ".jsonl";
    ports_ = "/tmp/qeltest-dlgstat-" + tag + ".ports";
    pid_ = "/tmp/qeltest-dlgstat-" + tag + ".pid";
    std::wstring script = qeltest::SourcePath(L"tools/stat-collector.py").substr(2);
    for (wchar_t& c : script)
      if (c == L'\\') c = L'/';
    qeltest::RunUnixTool("rm -f " + out_ + " " + ports_ + "; python3 " + Utf8(script) +
                         " --udp-port -1 --udp-port 8700 --http-port -1 --out " + out_ + " --port-file " + ports_ +
                         " --pid-file " + pid_ + " --detach --exit-after 600");
    for (int i = 0; i < 50 && !running(); ++i) Sleep(100);
  }
  ~DispatchCollector() { qeltest::RunUnixTool("kill $(cat " + pid_ + ") 2>/dev/null; rm -f " + out_ + " " + ports_ + " " + pid_); }
  bool running() const { return qeltest::FileExists(WinPath(ports_)); }
  // The action lists of the reports received so far, in order.
  std::vector<std::string> Actions(size_t wanted, DWORD timeoutMs = 15000) const {
    std::vector<std::string> actions;
    for (DWORD waited = 0; waited <= timeoutMs; waited += 200) {
      actions.clear();
      const std::string text = qeltest::ReadFileBytes(WinPath(out_));
      size_t start = 0;
      for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string line = text.substr(start, end - start);
        if (qeltest::JsonMember(line, "kind") == "action") actions.push_back(qeltest::JsonMember(line, "actions"));
      }
      if (actions.size() >= wanted) break;
      Sleep(200);
    }
    return actions;
  }

 private:
  static std::wstring WinPath(const std::string& unixPath) {
    std::wstring path = L"Z:" + qel::Utf8ToWide(unixPath);
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    return path;
  }
  std::string out_, ports_, pid_;
};

TEST(DialogStatistics, TheGenuineLibraryReportsBothOptionChoices) {
  DispatchCollector collector;
  if (!collector.running()) GTEST_SKIP() << "UDP port 8700 is taken on this machine";
  struct Case {
    bool tickAutoStart;
    bool untickDesktop;
    const char* expected[2];
  } cases[] = {
      {true, false, {"[25103]", "[25105]"}},
      {false, true, {"[25104]", "[25106]"}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    qeltest::TempFolder temp(L"dlgstat");
    const std::wstring folder = temp / L"QMZaVo";
    PlaceApplication(folder);
    const std::wstring exe = temp / L"QMZaVoSetup.exe";
    ASSERT_TRUE(CopyFileW(DialogInstaller().c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(qeltest::BuildPath(L"product/pemostat/pemostat.dll").c_str(), (temp / L"pemostat.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(qeltest::BuildPath(L"product/pemostat/udp_pemo.dll").c_str(), (temp / L"udp_pemo.dll").c_str(), FALSE));
    qeltest::ScopedEnv path(L"QEL_TEST_INSTALL_PATH", folder);
    qeltest::ScopedEnv noView(L"QEL_TEST_NO_COMPLETE_VIEW", L"1");
    DialogSession run(exe, L"");
    ASSERT_TRUE(run.WaitForDialog());
    if (c.tickAutoStart) run.Click(qeltest::kAutoStartOption);
    if (c.untickDesktop) run.Click(qeltest::kDesktopOption);
    run.Click(qeltest::kInstallButton);
    EXPECT_EQ(run.Finish().exitCode, 0u);
    const auto actions = collector.Actions(seen + 2);
    ASSERT_EQ(actions.size(), seen + 2);
    EXPECT_EQ(actions[seen], c.expected[0]);
    EXPECT_EQ(actions[seen + 1], c.expected[1]);
    seen += 2;
  }
}

}  // namespace
