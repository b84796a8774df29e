// Whole runs of the installer (and of test variants with other scripts) under Wine, with the
// debugger output captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"
#include "debugcapture.h"
#include "listenwindow.h"
#include "msgboxanswer.h"
#include "testutil.h"

namespace {

using qeltest::CaptureResult;

// Message id the listener waits for; the tests expect it once, sent, with wParam and lParam 0.
constexpr UINT kFinishMessage = 3014;
// Ordered as the installer runs them; Events indexes into this table, so {0, 4} means the first
// and the last event.
const char* const kAllEvents[] = {"xm event:QELSE_BeforeInit", "xm event:QELSE_BeforeInstall", "xm event:QELSE_OnInstall",
                                  "xm event:QELSE_BeforeComplete", "xm event:QELSE_AfterComplete"};

// Sets TMP and TEMP for the runs started while it lives.
struct ScopedTemp {
  // Both variables point at one folder, and both are restored when the object goes away.
  explicit ScopedTemp(const std::wstring& folder) : tmp(L"TMP", folder), temp(L"TEMP", folder) {}
  qeltest::ScopedEnv tmp, temp;
};

// "shipped" selects the built installer, and any other variant selects
// tests/installer/inst_<variant>.exe. The answerer, when given, starts watching as soon as the pid
// is known and presses `button` within 30 s. The run itself is cut off after 60 s.
CaptureResult RunInstaller(const wchar_t* variant, const std::wstring& arguments,
                           qeltest::MessageBoxAnswerer* answerer = nullptr, int button = IDOK) {
  const std::wstring exe = std::wstring(variant) == L"shipped"
                              ? qeltest::BuildPath(L"installer/QMZaVoSetup.exe")
                              : qeltest::BuildPath(L"tests/installer/inst_" + std::wstring(variant) + L".exe");
  return qeltest::RunUnderDebugger(qeltest::Quote(exe) + (arguments.empty() ? L"" : L" " + arguments), 60000,
                                   [&](DWORD pid) {
                                     if (answerer) answerer->Start(pid, button, 30000);
                                   });
}

// rfind at position 0 is a prefix test; matching lines keep their trace order.
std::vector<std::string> EventLines(const CaptureResult& r) {
  std::vector<std::string> events;
  for (const auto& line : r.lines)
    if (line.rfind("xm event:", 0) == 0) events.push_back(line);
  return events;
}

// Turns indices into the expected event lines, e.g. {0} gives only the BeforeInit line.
std::vector<std::string> Events(std::initializer_list<int> which) {
  std::vector<std::string> out;
  for (int i : which) out.push_back(kAllEvents[i]);
  return out;
}


// Log name with four-digit year and two-digit month and day in local time, as the installer names
// the day's log.
std::wstring TodaysLogName() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[64];
  swprintf(name, 64, L"QMZaVoInstall_%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  return name;
}

// Covers a silent run end to end: every event in order, the trace marks, one finish message to the
// listener, the old logs removed and the events recorded in the day's log.
TEST(SilentRun, InstallSlienceTrueRunsEveryEventAndTellsTheListener) {
  qeltest::TempFolder temp(L"silent");
  ScopedTemp scopedTemp(temp.Path());
  // An undated log and one from an earlier day, both expected to be gone after the run.
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"QMZaVoInstall.log", "undated"));
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"QMZaVoInstall_2001-02-03.log", "old"));
  qeltest::ListenWindow listener;

  auto r = RunInstaller(L"events", L"/InstallListenWnd " + listener.HandleText() + L" /InstallSlience true");
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(EventLines(r), Events({0, 1, 2, 3, 4})) << r.Joined();
  // The silent mark must follow BeforeInit and be directly followed by the start line.
  const int silentMark = r.IndexOf("xm global_ss_install==true ~!");
  EXPECT_GT(silentMark, r.IndexOf("xm event:QELSE_BeforeInit"));
  EXPECT_EQ(r.IndexOf("xm start ss install!"), silentMark + 1) << r.Joined();
  // Sent checks raw debugger text, so this tells the two lines apart by their line ends.
  EXPECT_TRUE(r.Sent("xm global_ss_install==true ~!\r\n")) << "the line end is part of the trace";
  EXPECT_TRUE(r.Sent("xm start ss install!")) << "no line end is added";
  EXPECT_TRUE(r.HasLine("xm InstallPath=[] type=string")) << "unset global_install_path gives an empty InstallPath";
  EXPECT_TRUE(r.HasLine("xm global_ss_install=true"));
  EXPECT_TRUE(r.HasLine("xm  szObjectName = Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}111 ")) << r.Joined();

  // The listener may get the message slightly after the capture ends, so it is given up to a
  // second.
  ASSERT_TRUE(listener.WaitFor(kFinishMessage, 1000)) << r.Joined();
  auto messages = listener.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].wParam, 0u);
  EXPECT_EQ(messages[0].lParam, 0);

  EXPECT_FALSE(qeltest::FileExists(temp / L"QMZaVoInstall.log")) << "the undated log is deleted at start";
  EXPECT_FALSE(qeltest::FileExists(temp / L"QMZaVoInstall_2001-02-03.log"));
  EXPECT_TRUE(messages[0].sent) << "the finish message is sent and waited for, not posted";
  EXPECT_TRUE(qeltest::IsScheduledForDeletion(temp / L"QMZaVoInstall.log")) << "the log path is marked for the restart";
  const std::string log = qeltest::ReadFileBytes(temp / TodaysLogName());
  size_t position = 0;
  // Each search starts where the previous one matched, so the log must hold the events in order.
  // event + 3 drops "xm ", giving e.g. "log:event:QELSE_BeforeInit".
  for (const char* event : kAllEvents) {
    position = log.find(std::string("log:") + (event + 3), position);
    EXPECT_NE(position, std::string::npos) << event << "\n" << log;
  }
}

TEST(SilentRun, TheSameDaysLogGrowsOverRuns) {
  qeltest::TempFolder temp(L"twice");
  ScopedTemp scopedTemp(temp.Path());
  // Both runs write into the same folder on the same day, so they share one log file.
  RunInstaller(L"events", L"/InstallSlience true");
  const std::string first = qeltest::ReadFileBytes(temp / TodaysLogName());
  RunInstaller(L"events", L"/InstallSlience true");
  const std::string both = qeltest::ReadFileBytes(temp / TodaysLogName());
  ASSERT_FALSE(first.empty());
  // The first run's text must survive as an unchanged prefix; the remainder is what the second run
  // added.
  EXPECT_EQ(both.substr(0, first.size()), first) << "the second run appends";
  const std::string second = both.substr(first.size());
  EXPECT_NE(second.find("log:event:QELSE_BeforeInit"), std::string::npos) << both;
  EXPECT_NE(second.find("log:event:QELSE_AfterComplete"), std::string::npos) << both;
}

TEST(SilentRun, OtherValuesOfTheKeyGiveAnInteractiveRun) {
  // Only the exact key with the exact value "true" gives a silent run. These capitalisations, the
  // missing value, the suffixed value and no argument at all each run only BeforeInit and send
  // nothing.
  const wchar_t* const arguments[] = {L"/InstallSlience True", L"/InstallSlience", L"/InstallSlience TRUE",
                                      L"/InstallSlience true1", L"/installslience true", L""};
  for (const wchar_t* args : arguments) {
    qeltest::ListenWindow listener;
    auto r = RunInstaller(L"events", std::wstring(args) + L" /InstallListenWnd " + listener.HandleText());
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(EventLines(r), Events({0})) << qel::WideToUtf8(args) << "\n" << r.Joined();
    EXPECT_FALSE(r.HasLine("xm start ss install!"));
    EXPECT_TRUE(listener.Messages().empty());
  }
}

TEST(SilentRun, TheScriptMayAskForASilentRun) {
  // No command line at all; the script itself turns the run silent, and the install path gets a
  // non-empty default.
  auto r = RunInstaller(L"selfsilent", L"");
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(EventLines(r), Events({0, 1, 2, 3, 4})) << r.Joined();
  EXPECT_TRUE(r.HasLine("xm InstallPath=[C:\\Program Files (x86)\\Corvalt\\QMZaVo] type=string")) << r.Joined();
  EXPECT_TRUE(r.HasLine("xm  szObjectName = Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}112 "));
}

TEST(SilentRun, AScriptRequestIsIgnoredUnlessItIsEnabled) {
  qeltest::ListenWindow listener;
  auto r = RunInstaller(L"selfsilent_disabled", L"/InstallListenWnd " + listener.HandleText());
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(EventLines(r), Events({0})) << r.Joined();
  EXPECT_FALSE(r.HasLine("xm start ss install!"));
  EXPECT_TRUE(listener.Messages().empty());
}

// The listener hears of the end after the last event has run, while the installer waits for it.
TEST(SilentRun, TheFinishMessageFollowsTheLastEventAndIsWaitedFor) {
  qeltest::TempFolder temp(L"finish");
  ScopedTemp scopedTemp(temp.Path());
  qeltest::ListenWindow listener;
  bool lastEventLogged = false, stillRunning = false;
  DWORD installer = 0;
  // Runs while the installer is inside its send. The log must already name the last event, and
  // after 300 ms a zero-wait check still finds the process alive (WAIT_TIMEOUT), which shows it is
  // blocked on the listener.
  listener.SetHandler([&](const qeltest::ReceivedMessage& m) {
    if (m.message != kFinishMessage) return;
    lastEventLogged = qeltest::ReadFileBytes(temp / TodaysLogName()).find("log:event:QELSE_AfterComplete") !=
                      std::string::npos;
    Sleep(300);
    qel::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, installer));
    stillRunning = process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  });
  // Called directly rather than through RunInstaller, so the pid reaches the handler through
  // `installer`.
  auto r = qeltest::RunUnderDebugger(
      qeltest::Quote(qeltest::BuildPath(L"tests/installer/inst_events.exe")) + L" /InstallSlience true /InstallListenWnd " +
          listener.HandleText(),
      60000, [&](DWORD pid) { installer = pid; });
  ASSERT_TRUE(listener.WaitFor(kFinishMessage, 1000)) << r.Joined();
  EXPECT_TRUE(lastEventLogged);
  EXPECT_TRUE(stillRunning) << "the installer went on without waiting for the listener";
}

TEST(SilentRun, TheBroadcastHandleAndNonWindowsGetNothing) {
  qeltest::ListenWindow listener;
  // None of these values names the listener, so all five events still run, the trace says nothing
  // is sent, and the listener must stay empty.
  for (const wchar_t* value : {L"65535", L"4294967295", L"12345"}) {
    auto r = RunInstaller(L"events", std::wstring(L"/InstallSlience true /InstallListenWnd ") + value);
    EXPECT_EQ(EventLines(r).size(), 5u) << r.Joined();
    EXPECT_TRUE(r.HasLine("xm InstallListenWnd " + qel::WideToUtf8(value) + " is not a window, nothing is sent."))
        << r.Joined();
  }
  EXPECT_TRUE(listener.Messages().empty()) << "a top-level window received the finish message";
}

// A listener that has not taken messages for more than five seconds counts as hung.
TEST(SilentRun, AHungListenerDoesNotHoldTheInstaller) {
  qeltest::ListenWindow listener;
  // Hangs for 8 s; after 5.5 s of waiting the listener is past the five-second mark and is still
  // hung when the installer tries to send.
  listener.Hang(8000);
  Sleep(5500);
  auto r = RunInstaller(L"events", L"/InstallSlience true /InstallListenWnd " + listener.HandleText());
  EXPECT_EQ(EventLines(r).size(), 5u) << r.Joined();
  EXPECT_TRUE(listener.Messages().empty()) << "the installer waited for the hung listener";
}

TEST(SilentRun, MissingEventsAreSkipped) {
  qeltest::ListenWindow listener;
  // The partial script defines only the first and the last event; the missing ones are skipped,
  // and the finish message still comes.
  auto r = RunInstaller(L"partial", L"/InstallSlience true /InstallListenWnd " + listener.HandleText());
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(EventLines(r), Events({0, 4})) << r.Joined();
  EXPECT_TRUE(listener.WaitFor(kFinishMessage, 1000)) << r.Joined();
}

TEST(SilentRun, AHexadecimalListenerHandleReadsAsZero) {
  qeltest::ListenWindow listener;
  wchar_t hex[32];
  // The handle written as "0x…" text; it is read as zero, so the events run but no message
  // arrives.
  swprintf(hex, 32, L"0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(listener.Handle())));
  auto r = RunInstaller(L"events", std::wstring(L"/InstallSlience true /InstallListenWnd ") + hex);
  EXPECT_EQ(EventLines(r).size(), 5u);
  EXPECT_TRUE(listener.Messages().empty());
}

TEST(SilentRun, ALogFolderThatCannotBeWrittenLeavesTheTrace) {
  // A file where the folder should be: neither the folder nor the log can be created.
  qeltest::TempFolder temp(L"notafolder");
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"file", "x"));
  // TMP and TEMP point at a file, so the log folder cannot exist.
  ScopedTemp scopedTemp(temp / L"file");
  auto r = RunInstaller(L"events", L"/InstallSlience true");
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(EventLines(r), Events({0, 1, 2, 3, 4})) << r.Joined();
  // The log's own failure goes to the debugger without the trace prefix.
  bool reported = false;
  for (const auto& line : r.lines)
    if (line.rfind("xm ", 0) != 0 && line.find("QMZaVoInstall") != std::string::npos) reported = true;
  EXPECT_TRUE(reported) << r.Joined();
}

TEST(SingleInstance, ASecondCopyEndsUnlessAskedToGoOn) {
  // Holding the name the events run uses, as its szObjectName line shows, makes the next run a
  // second copy.
  qel::UniqueHandle held(CreateMutexW(nullptr, FALSE, L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}111"));
  ASSERT_TRUE(held);
  qeltest::ListenWindow firstCopyDialog(L"CDlgInstall");
  qeltest::ListenWindow otherWindow;
  ShowWindow(firstCopyDialog.Handle(), SW_SHOWNOACTIVATE);
  ShowWindow(otherWindow.Handle(), SW_SHOW);
  SetForegroundWindow(otherWindow.Handle());

  auto refused = RunInstaller(L"events", L"");
  EXPECT_EQ(refused.exitCode, 0u);
  EXPECT_TRUE(refused.HasLine("xm CreateAppInstance return true")) << refused.Joined();
  EXPECT_TRUE(EventLines(refused).empty());
  EXPECT_EQ(GetForegroundWindow(), firstCopyDialog.Handle()) << "the first copy's dialog is brought forward";

  // While the name is still held, an empty key value keeps the copy going, and "true" gives a full
  // silent run.
  auto goesOn = RunInstaller(L"events", L"/InstallSlience");
  EXPECT_FALSE(goesOn.HasLine("xm CreateAppInstance return true"));
  EXPECT_EQ(EventLines(goesOn), Events({0})) << "an empty value goes on, interactively";

  auto silent = RunInstaller(L"events", L"/InstallSlience true");
  EXPECT_EQ(EventLines(silent), Events({0, 1, 2, 3, 4}));
}

TEST(SingleInstance, AConfiguredNameReplacesTheDefaultAndTheId) {
  auto first = RunInstaller(L"guid", L"");
  EXPECT_TRUE(first.HasLine("xm  szObjectName = Local\\QelTestInstallerGuid ")) << first.Joined();

  // Holding the configured name alone is enough to make the next run a second copy, which shows it
  // replaces the default.
  qel::UniqueHandle held(CreateMutexW(nullptr, FALSE, L"Local\\QelTestInstallerGuid"));
  auto second = RunInstaller(L"guid", L"");
  EXPECT_TRUE(second.HasLine("xm CreateAppInstance return true")) << second.Joined();
  EXPECT_EQ(second.exitCode, 0u);
}

TEST(ScriptError, AnErrorInAnEventShowsTheBoxAndEndsWithZero) {
  qeltest::ListenWindow listener;
  qeltest::MessageBoxAnswerer answerer;
  // The answerer closes the error box so the run can end.
  auto r = RunInstaller(L"error", L"/InstallSlience true /InstallListenWnd " + listener.HandleText(), &answerer);
  const auto& box = answerer.Wait();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(EventLines(r), Events({0, 1, 2})) << "nothing runs after the error";
  EXPECT_TRUE(listener.Messages().empty()) << "no finish message after a script error";
  ASSERT_TRUE(box.found);
  EXPECT_EQ(box.caption, L":-( \x676F\x5177\xFF0C\x811A\x672C\x6267\x884C\x65F6\x53D1\x751F\x9519\x8BEF");
  const std::wstring expectedStart =
      L"[string \"INSTSCRIPT.LUAC\"]:3: payload is damaged\n"
      L"      <call stack>\n"
      L"-> | unknown : line -1 [=[C] : line -1]\n"
      L"--  | error() : line -1 [=[C] : line -1]\n";
  // Only the start of the text is fixed; the rest of the call stack is checked by the search below
  // and the fixed closing text.
  EXPECT_EQ(box.text.substr(0, expectedStart.size()), expectedStart) << qel::WideToUtf8(box.text);
  EXPECT_NE(box.text.find(L"--  | unpack_payload() : line 3 [INSTSCRIPT.LUAC : line 2]\n"), std::wstring::npos)
      << qel::WideToUtf8(box.text);
  const std::wstring feedback =
      L"\x8BF7\x5411\x6211\x4EEC\x53CD\x9988\x4EE5\x4E0A\x9519\x8BEF\x4FE1\x606F\xFF0C"
      L"\x4EE5\x4FBF\x6211\x4EEC\x6539\x5584\x4EA7\x54C1\x8D28\x91CF\xFF01";
  ASSERT_GE(box.text.size(), feedback.size());
  EXPECT_EQ(box.text.substr(box.text.size() - feedback.size()), feedback);
}

TEST(ScriptError, AGlobalsTableThatRaisesShowsTheBoxAndEndsWithZero) {
  qeltest::MessageBoxAnswerer answerer;
  auto r = RunInstaller(L"strict", L"/InstallSlience true", &answerer);
  const auto& box = answerer.Wait();
  EXPECT_EQ(r.exitCode, 0u) << r.Joined();
  ASSERT_TRUE(box.found) << r.Joined();
  EXPECT_NE(box.text.find(L"undeclared global global_install_mutex_guid\n      <call stack>\n"), std::wstring::npos)
      << qel::WideToUtf8(box.text);
  EXPECT_TRUE(EventLines(r).empty()) << r.Joined();
}

TEST(ScriptError, TheErrorTextIsUtf8AndALongMessageKeepsItsLineEnd) {
  qeltest::MessageBoxAnswerer answerer;
  auto r = RunInstaller(L"errortext", L"/InstallSlience true", &answerer);
  const auto& box = answerer.Wait();
  EXPECT_EQ(r.exitCode, 0u);
  ASSERT_TRUE(box.found) << r.Joined();
  const std::wstring start = L"[string \"INSTSCRIPT.LUAC\"]:3: \x00E4 \x4E2D \x9577\x9577";
  EXPECT_EQ(box.text.substr(0, start.size()), start) << qel::WideToUtf8(box.text);
  const size_t lineEnd = box.text.find(L'\n');
  ASSERT_NE(lineEnd, std::wstring::npos);
  EXPECT_EQ(box.text.substr(lineEnd, 20), L"\n      <call stack>\n") << qel::WideToUtf8(box.text);
  // More than 300 characters before the first line end shows that a long message is not cut early.
  EXPECT_GT(lineEnd, 300u) << "the message is cut only at the buffer's end";
  // U+FFFD would mean an incomplete UTF-8 sequence reached the conversion.
  EXPECT_EQ(box.text.find(L'\xFFFD'), std::wstring::npos) << "a character was cut in half";
}

struct ResourceFailure {
  const wchar_t* variant;
  // Each line must be found after the one before it.
  std::vector<std::string> lines;  // in this order, among the trace
};

TEST(ScriptResources, AMissingEmptyOrBrokenScriptEndsTheRun) {
  const ResourceFailure cases[] = {
      {L"noinst",
       {"xm LoadResource failed. Type : LUA ID : INSTSCRIPT.LUAC", "xm DoResLua failed, INSTSCRIPT.LUAC"}},
      {L"emptyglobal", {"xm ResSize == 0", "xm DoResLua failed, GLOBAL_VAR.LUAC"}},
      {L"badinst", {"xm luaL_loadbuffer failed!", "xm DoResLua failed, INSTSCRIPT.LUAC"}},
  };
  for (const auto& c : cases) {
    auto r = RunInstaller(c.variant, L"/InstallSlience true");
    EXPECT_EQ(r.exitCode, 0u);
    // Starting at -1 lets the first line sit anywhere; each later line must come after the
    // previous one.
    int previous = -1;
    for (const auto& line : c.lines) {
      const int at = r.IndexOf(line);
      EXPECT_GT(at, previous) << qel::WideToUtf8(c.variant) << ": " << line << "\n" << r.Joined();
      previous = at;
    }
    EXPECT_TRUE(EventLines(r).empty());
    // With no szObjectName line, the run ended before the single-instance check.
    EXPECT_FALSE(r.HasLineContaining("szObjectName")) << "the run ends before the single-instance step";
  }
}

TEST(ScriptResources, AMissingResourceTracesWhereAndWhy) {
  auto r = RunInstaller(L"noinst", L"");
  const int at = r.IndexOf("xm LoadResource failed. Type : LUA ID : INSTSCRIPT.LUAC");
  ASSERT_GE(at, 0) << r.Joined();
  // The three lines after the failure give file, line and error code.
  ASSERT_GE(r.lines.size(), static_cast<size_t>(at + 4));
  EXPECT_EQ(r.lines[at + 1].rfind("xm xm file:", 0), 0u);
  EXPECT_EQ(r.lines[at + 2].rfind("xm xm line:", 0), 0u);
  EXPECT_EQ(r.lines[at + 3], "xm xm err:1814");  // ERROR_RESOURCE_NAME_NOT_FOUND
}

TEST(CommandLines, OddCommandLinesNeverCrashTheEntry) {
  // A very long argument, a very long handle number, unbalanced quotes, bare slashes, a non-ASCII
  // key and a negative handle. Each must start, end in time, exit with 0 and run only BeforeInit.
  const std::wstring cases[] = {
      std::wstring(30000, L'x'),
      std::wstring(L"/InstallListenWnd ") + std::wstring(20000, L'9'),
      L"\"\"\" /\" \"\" /InstallSlience \"",
      L"/ / / //// /",
      L"/\x4E2D\x6587 \x503C /InstallListenWnd -5",
  };
  for (const auto& args : cases) {
    auto r = RunInstaller(L"events", args);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0u) << args.size();
    EXPECT_EQ(EventLines(r), Events({0}));
  }
}

}  // namespace
