// Uninstall.exe with the shipped configuration chunk as "Uninst.dar0" and a small recording script
// as "Uninst.dar1": the copy to %TEMP%, the event order and the globals, the two questions,
// missing or damaged data files, and script errors.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "debugcapture.h"
#include "msgboxanswer.h"
#include "testutil.h"

namespace qeltest {
namespace {

std::wstring Uninstaller() { return BuildPath(L"product/uninstaller/Uninstall.exe"); }

// getline splits on "\n" and gives no extra empty line after a final line break; an empty text
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Answers the message boxes of a process one after the other, recording what they said.
class BoxSequence {
 public:
  // The thread answers the buttons in order. For each, it polls up to 600 times at 50 ms (30 s)
  // for a box of pid, answers it, then waits up to 5 s for that box to close so the next search
  // cannot find it again. If no box appears it stops early, leaving fewer entries than buttons for
  // the callers' size checks to catch.
  BoxSequence(DWORD pid, std::vector<int> buttons) {
    thread_ = std::thread([this, pid, buttons] {
      for (int button : buttons) {
        HWND box = nullptr;
        for (int i = 0; i < 600 && !box; ++i) {
          box = FindMessageBox(pid);
          if (!box) Sleep(50);
        }
        if (!box) return;
        seen_.push_back(AnswerMessageBox(pid, button, 5000));
        for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(25);
      }
    });
  }
  // Joining in the destructor keeps the thread from outliving the object it captures through this.
  ~BoxSequence() { Wait(); }
  const std::vector<SeenBox>& Wait() {
    // Joining before seen_ is returned means the vector is never read while the thread may still
    // append to it.
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  std::thread thread_;
  std::vector<SeenBox> seen_;
};

class UninstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shipped configuration chunk becomes Uninst.dar0 and the recording script Uninst.dar1;
    // keep.txt stands for a user file that must survive.
    ASSERT_TRUE(WriteFileBytes(Dar(0), ReadFileBytes(BuildPath(L"scripts/GLOBAL_VAR.LUAC"))));
    ASSERT_TRUE(WriteFileBytes(Dar(1), ReadFileBytes(BuildPath(L"tests/product/uninstaller/RECORD.LUAC"))));
    ASSERT_TRUE(WriteFileBytes(install_ / L"keep.txt", "user file"));
  }
  std::wstring Dar(int n) const { return install_ / (L"Uninst.dar" + std::to_wstring(n)); }
  std::string Events() const { return ReadFileBytes(install_ / L"events.txt"); }
  // With nothing done, no event was recorded, the user file is unchanged and Uninst.dar0 is still
  // present.
  void ExpectNothingDone() const {
    EXPECT_EQ(Events(), "");
    EXPECT_EQ(ReadFileBytes(install_ / L"keep.txt"), "user file");
    EXPECT_TRUE(FileExists(Dar(0)));
  }
  // Runs the working stage directly (as the copy would run) under the debugger.
  CaptureResult RunWorker(const std::wstring& arguments, std::vector<int> buttons = {},
                          std::vector<SeenBox>* seen = nullptr) {
    // boxes is declared outside the callback, so it outlives RunUnderDebugger; it is created only
    // when the pid is known, and it is waited on after the run so seen holds every answered box.
    std::unique_ptr<BoxSequence> boxes;
    CaptureResult result = RunUnderDebugger(
        Quote(Uninstaller()) + L" " + arguments + L" " + Quote(L"/InstallFolder=" + install_.Path()), 60000,
        [&](DWORD pid) {
          if (!buttons.empty()) boxes = std::make_unique<BoxSequence>(pid, buttons);
        });
    if (boxes && seen) *seen = boxes->Wait();
    return result;
  }

  TempFolder install_{L"uninst"};
};

TEST_F(UninstallerTest, RunsFromATemporaryCopyAndCallsTheEventsInOrder) {
  const std::wstring installed = install_ / L"Uninstall.exe";
  ASSERT_TRUE(CopyFileW(Uninstaller().c_str(), installed.c_str(), FALSE));
  // The installed copy is started under the debugger. Its output names the temporary copy it
  // starts and that copy's pid, and the events are recorded by the copy.
  const CaptureResult first = RunUnderDebugger(
      Quote(installed) + L" /S /ReasonID=7 " + Quote(L"/Contact=a b") + L" /KeepUserFolders", 60000);
  ASSERT_TRUE(first.started);
  EXPECT_EQ(first.exitCode, 0u);
  const std::string marker = "Uninstall: started copy ";
  // Finds the first output line holding the marker, or -1 when none does.
  const int index = [&] {
    for (size_t i = 0; i < first.lines.size(); ++i)
      if (first.lines[i].find(marker) != std::string::npos) return static_cast<int>(i);
    return -1;
  }();
  ASSERT_GE(index, 0) << first.Joined();
  const std::string line = first.lines[index].substr(first.lines[index].find(marker) + marker.size());
  const std::string copy = line.substr(0, line.rfind(" pid "));
  // The text after the marker reads "<path> pid <n>". rfind splits at the last " pid " even if the
  // path contains one, and +5 skips " pid ".
  const DWORD pid = static_cast<DWORD>(std::stoul(line.substr(line.rfind(" pid ") + 5)));
  // Waits up to 60 s for the copy, so its events are complete before they are read; if the process
  // cannot be opened the wait is skipped.
  if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
    EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
    CloseHandle(process);
  }

  const std::string temp = qel::WideToAnsi(Env(L"TEMP"));
  // The copy must lie under %TEMP%, compared without regard to letter case over the length of the
  // TEMP path.
  EXPECT_EQ(_strnicmp(copy.c_str(), temp.c_str(), temp.size()), 0) << copy;
  EXPECT_NE(copy.find("QMZaVoUninst."), std::string::npos) << copy;
  const std::vector<std::string> events = Lines(Events());
  ASSERT_EQ(events.size(), 4u) << Events();
  EXPECT_EQ(events[0], "BeforeInit module=" + copy + " product=QumoZaVo");
  // ReasonID and Contact come from the command line, and /KeepUserFolders shows up as
  // ChkUserSetting=true.
  EXPECT_EQ(events[1], "OnUninstall ClearUserData=false ChkUserSetting=true _Uninstall_Path=nil");
  EXPECT_EQ(events[2], "FeedBack ReasonID=7 tbContact=a b tbSuggest=nil");
  EXPECT_EQ(events[3], "AfterUnintall");

  // The copy and its folder are left to the next restart.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  std::vector<wchar_t> pending(65536);
  // size is in and out, in bytes; 65536 wchar_t leave room for long pending lists.
  DWORD size = static_cast<DWORD>(pending.size() * sizeof(wchar_t));
  const LONG status = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(pending.data()), &size);
  RegCloseKey(key);
  ASSERT_EQ(status, ERROR_SUCCESS);
  std::string names;
  // Each null of the multi-string becomes '|' and other wchar_t are narrowed to char. A
  // delete-at-restart entry is a path followed by an empty destination, so it reads as "path||".
  for (size_t i = 0; i < size / sizeof(wchar_t); ++i) names += pending[i] ? static_cast<char>(pending[i]) : '|';
  // The copy's folder is everything before the copy's last backslash.
  const std::string folder = copy.substr(0, copy.rfind('\\'));
  EXPECT_NE(names.find(copy + "||"), std::string::npos) << names;
  EXPECT_NE(names.find(folder + "||"), std::string::npos) << names;
}

// The first box asks whether to uninstall: "No" ends the run with a "declined" line and nothing
// done. After "Yes" a second box asks about the user data, and that answer sets ClearUserData.
// Without /KeepUserFolders, ChkUserSetting stays false.
TEST_F(UninstallerTest, AsksBeforeUninstallingAndAboutTheUserData) {
  const struct {
    const char* name;
    std::vector<int> buttons;
    const char* onUninstall;  // nullptr: nothing may run
  } cases[] = {
      {"declined", {IDNO}, nullptr},
      {"data kept", {IDYES, IDNO}, "OnUninstall ClearUserData=false ChkUserSetting=false _Uninstall_Path=nil"},
      {"data deleted", {IDYES, IDYES}, "OnUninstall ClearUserData=true ChkUserSetting=false _Uninstall_Path=nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the events file keeps one case's events from counting for the next.
    DeleteFileW((install_ / L"events.txt").c_str());
    std::vector<SeenBox> seen;
    const CaptureResult result = RunWorker(L"", c.buttons, &seen);
    EXPECT_EQ(result.exitCode, 0u);
    // Every button must have been used on a box, so the uninstaller showed exactly as many boxes
    // as the case answers.
    ASSERT_EQ(seen.size(), c.buttons.size());
    EXPECT_EQ(seen[0].caption, L"QumoZaVo 卸载");
    EXPECT_NE(seen[0].text.find(L"QumoZaVo"), std::wstring::npos);
    if (!c.onUninstall) {
      ExpectNothingDone();
      EXPECT_TRUE(result.HasLineContaining("declined")) << result.Joined();
      continue;
    }
    EXPECT_NE(seen[1].text.find(L"待办数据"), std::wstring::npos);
    const std::vector<std::string> events = Lines(Events());
    ASSERT_EQ(events.size(), 4u) << Events();
    EXPECT_EQ(events[1], c.onUninstall);
  }
}

TEST_F(UninstallerTest, ClearUserDataOnTheCommandLineSkipsTheDataQuestion) {
  std::vector<SeenBox> seen;
  // /ClearUserData already gives the answer, so only the first question is shown: one button and
  // one box.
  const CaptureResult result = RunWorker(L"/ClearUserData", {IDYES}, &seen);
  EXPECT_EQ(result.exitCode, 0u);
  ASSERT_EQ(seen.size(), 1u);
  const std::vector<std::string> events = Lines(Events());
  ASSERT_EQ(events.size(), 4u) << Events();
  EXPECT_EQ(events[1], "OnUninstall ClearUserData=true ChkUserSetting=false _Uninstall_Path=nil");
}

// Each case restores both data files and then spoils one of them. With /S no box is shown; the
// worker logs the reason, exits 0 and runs no event.
TEST_F(UninstallerTest, MissingOrDamagedDataEndsWithoutDoingAnything) {
  const struct {
    const char* name;
    int file;              // which data file is spoiled
    const char* contents;  // nullptr: the file is missing
  } cases[] = {
      {"no Uninst.dar1", 1, nullptr},
      {"no Uninst.dar0", 0, nullptr},
      {"damaged chunk", 1, "\x1bLua\x52\x00garbage"},
      {"text that does not compile", 1, "function QELSE_OnUninstall( end"},
      {"empty Uninst.dar0", 0, ""},
  };
  // Both good files are read once, from what SetUp wrote, so each case can start from them again.
  const std::string dar0 = ReadFileBytes(Dar(0)), dar1 = ReadFileBytes(Dar(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(Dar(0), dar0) && WriteFileBytes(Dar(1), dar1));
    if (c.contents) ASSERT_TRUE(WriteFileBytes(Dar(c.file), c.contents));
    else ASSERT_TRUE(DeleteFileW(Dar(c.file).c_str()));
    const CaptureResult silent = RunWorker(L"/S");
    EXPECT_EQ(silent.exitCode, 0u);
    EXPECT_TRUE(silent.HasLineContaining("uninstall data missing or damaged")) << silent.Joined();
    EXPECT_EQ(Events(), "");
    EXPECT_EQ(ReadFileBytes(install_ / L"keep.txt"), "user file");
  }
  // Without /S the user is told, with the file's name.
  ASSERT_TRUE(DeleteFileW(Dar(0).c_str()));
  std::vector<SeenBox> seen;
  const CaptureResult shown = RunWorker(L"", {IDOK}, &seen);
  EXPECT_EQ(shown.exitCode, 0u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find(L"Uninst.dar0"), std::wstring::npos);
  EXPECT_EQ(Events(), "");
}

TEST_F(UninstallerTest, ScriptErrorShowsTheScriptErrorBox) {
  // The failing script is written as Uninst.dar1. Its error box appears even under /S, and only
  // BeforeInit was recorded, so no event runs after the one that failed.
  ASSERT_TRUE(WriteFileBytes(Dar(1), ReadFileBytes(SourcePath(L"tests/product/uninstaller/scripts/failing.lua"))));
  std::vector<SeenBox> seen;
  const CaptureResult result = RunWorker(L"/S", {IDOK}, &seen);
  EXPECT_EQ(result.exitCode, 0u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, L":-( 杯具，脚本执行时发生错误");
  EXPECT_NE(seen[0].text.find(L"uninstall step failed on purpose"), std::wstring::npos);
  EXPECT_EQ(Events(), "BeforeInit\n") << "nothing after the failing event";
}

}  // namespace
}  // namespace qeltest
