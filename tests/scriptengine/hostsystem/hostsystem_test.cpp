// Process, shell, service and system host functions, run in scripts by qelscript.exe under a
// debugger (for the trace) against real processes, services, boxes and the log file.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped.h"
#include "base/strconv.h"
#include "debugcapture.h"
#include "luarun.h"
#include "msgboxanswer.h"
#include "testappclient.h"
#include "testutil.h"

namespace {

using qeltest::App;
using qeltest::CopyOfTestApp;
using qeltest::LuaOptions;
using qeltest::LuaRun;
using qeltest::LuaString;
using qeltest::RunLua;
using qeltest::StartApp;
using qeltest::TempFolder;
using qeltest::Vars;
using qeltest::WaitUntil;

// Goes through unsigned char so that tolower gets a valid value for bytes above 127. Paths and
// names are compared this way because file names on the platform ignore case.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Ends the named processes when the test leaves, however it leaves.
struct EndOnExit {
  // Image names handed to EndAllNamed by the destructor, so copies left running by a failing
  // ASSERT are still ended.
  std::vector<std::wstring> names;
  ~EndOnExit() {
    for (const auto& name : names) qeltest::EndAllNamed(name.c_str());
  }
};

// =============================================================================================
// Ending processes

TEST(TaskKill, APidWithANilClassSkipsTheWindowStepAndEndsTheProcess) {
  TempFolder temp(L"hs_kill");
  App app = StartApp(temp);
  // PID is set as a Lua global. With a nil class the close request is still posted, and the test
  // application answers it with exit code 7.
  auto run = RunLua("emit(Lua_TaskKill(PID, nil))", Vars({{"PID", std::to_string(app.pid)}}));
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(app.ExitCode(0), 7u) << "closed on the posted request";
}

TEST(TaskKill, ANameAloneEndsAProcessThatIgnoresTheRequest) {
  TempFolder temp(L"hs_kill");
  // --ignore-close makes the request useless, so exit code 0 shows that the process was
  // terminated. The name matches despite differing in case.
  App app = StartApp(temp, L"--ignore-close", CopyOfTestApp(temp, L"QelTaskKill.exe"));
  auto run = RunLua("emit(Lua_TaskKill('qeltaskkill.EXE'))");
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(app.ExitCode(0), 0u) << "terminated with exit code 0";
}

TEST(TaskKill, TheGivenMessageReachesTheWindowOfThatClass) {
  TempFolder temp(L"hs_kill");
  App app = StartApp(temp, L"--ignore-close --class QelTaskKillClass");
  // WM_APP + 1 with wParam 42 makes the application end with exit code 42.
  auto run = RunLua("emit(Lua_TaskKill(tostring(PID), 'QelTaskKillClass', 0x8001, 42, 0))",
                    Vars({{"PID", std::to_string(app.pid)}}));
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(app.ExitCode(0), 42u);
}

TEST(TaskKill, NoSuchProcessIsTrue) {
  // None of these names or ids is a running process (pids 0 and -1 and a large number among them),
  // and each call still returns true.
  auto run = RunLua(
      "emit(Lua_TaskKill('QelNobodyRunsThis.exe'), Lua_TaskKill(-1), Lua_TaskKill('QelNobodyRunsThis.exe', nil),"
      "     Lua_KillAllTaskByName('QelNobodyRunsThis.exe'), Lua_KillAllTaskByName(-1), Lua_KillAllTaskByName('-1'),"
      "     Lua_TaskKill(0), Lua_KillAllTaskByName(4000000000))");
  EXPECT_EQ(run.Out(0), "true\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue\ttrue") << run.Describe();
}

TEST(KillAllTaskByName, EndsOnlyTheFirstProcessOfThatName) {
  TempFolder temp(L"hs_killall");
  const std::wstring exe = CopyOfTestApp(temp, L"QelKillAll.exe");
  App one = StartApp(temp, L"", exe);
  App two = StartApp(temp, L"", exe);
  // Lua_KillAllTaskByName ends only the first match in snapshot order, so the test finds which
  // copy comes first; first and second are references to the two App objects.
  const auto order = qeltest::ProcessIdsInSnapshotOrder(L"QelKillAll.exe");
  ASSERT_EQ(order.size(), 2u);
  App& first = order[0] == one.pid ? one : two;
  App& second = order[0] == one.pid ? two : one;

  auto run = RunLua("emit(Lua_KillAllTaskByName('QELKILLALL.exe'))");
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(first.ExitCode(0), 7u);
  EXPECT_TRUE(second.Running());

  // Given a pid instead of a name, the same function ends that very process.
  run = RunLua("emit(Lua_KillAllTaskByName(PID))", Vars({{"PID", std::to_string(second.pid)}}));
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(second.ExitCode(0), 7u);
}

// =============================================================================================
// Finding processes

TEST(GetProcessId, EveryCopyInSnapshotOrderOrMinusOne) {
  TempFolder temp(L"hs_pid");
  const std::wstring exe = CopyOfTestApp(temp, L"QelTwoCopies.exe");
  App one = StartApp(temp, L"", exe);
  App two = StartApp(temp, L"", exe);
  const auto order = qeltest::ProcessIdsInSnapshotOrder(L"QelTwoCopies.exe");
  ASSERT_EQ(order.size(), 2u);
  // The expected output lists every matching pid in snapshot order, joined by tabs as emit joins
  // several values.
  const std::string both = std::to_string(order[0]) + "\t" + std::to_string(order[1]);

  // Matching ignores case but needs the full file name with its extension. With two arguments the
  // last one is the name, and with none the result is -1.
  auto run = RunLua(
      "emit(Lua_GetProcessId('qeltwocopies.EXE'))\n"
      "emit(Lua_GetProcessId('ignored', 'QelTwoCopies.exe'))\n"
      "emit(Lua_GetProcessId('QelNobodyRunsThis.exe'))\n"
      "emit(Lua_GetProcessId('QelTwoCopies'))\n"
      "emit(Lua_GetProcessId())\n");
  EXPECT_EQ(run.Out(0), both) << run.Describe();
  EXPECT_EQ(run.Out(1), both) << "the last argument is the name";
  EXPECT_EQ(run.Out(2), "-1");
  EXPECT_EQ(run.Out(3), "-1") << "the whole file name must match";
  EXPECT_EQ(run.Out(4), "-1");
}

TEST(GetImagePathByPid, GivesTheExecutablePathOrNothing) {
  TempFolder temp(L"hs_image");
  const std::wstring exe = CopyOfTestApp(temp, L"QelImagePath.exe");
  App app = StartApp(temp, L"", exe);
  // select('#', ...) counts returned values, which tells a call returning nothing apart from one
  // returning nil.
  auto run = RunLua(
      "emit(Lua_GetImagePathByPid(PID))\n"
      "emit(Lua_GetImagePathByPid('ignored', PID))\n"
      "emit(select('#', Lua_GetImagePathByPid(4000000)))\n"
      "emit(select('#', Lua_GetImagePathByPid()))\n",
      Vars({{"PID", std::to_string(app.pid)}}));
  EXPECT_EQ(Lower(run.Out(0)), Lower(qel::WideToUtf8(exe))) << run.Describe();
  EXPECT_EQ(Lower(run.Out(1)), Lower(qel::WideToUtf8(exe))) << "the last argument is the id";
  EXPECT_EQ(run.Out(2), "0") << "no such process: no value";
  EXPECT_EQ(run.Out(3), "0");
}

// =============================================================================================
// Starting programs

TEST(Exec, AMissingFileIsFalseAndTracedUnlessTheVerbUnpins) {
  TempFolder temp(L"hs_exec");
  // Set in this process so the runner inherits it for Lua_Exec to expand. Each "\\\\" in the C++
  // text becomes "\\" in the Lua source and one backslash in the Lua string.
  SetEnvironmentVariableW(L"QEL_HS_DIR", temp.Path().c_str());
  auto run = RunLua(
      "emit(Lua_Exec('%QEL_HS_DIR%\\\\missing.exe', 'open'))\n"
      "emit(Lua_Exec('%QEL_HS_DIR%\\\\missing.lnk', 'taskbarunpin'), Lua_Exec('%QEL_HS_DIR%\\\\missing.lnk', "
      "'Startunpin'))\n"
      "emit(Lua_Exec('%QEL_HS_DIR%\\\\pinned.lnk', 'taskbarpin'))\n");
  EXPECT_EQ(run.Out(0), "false") << run.Describe();
  EXPECT_EQ(run.Out(1), "true\ttrue");
  EXPECT_EQ(run.Out(2), "false") << "pinning needs the file";
  // The traced path is in the ANSI form, so the expectation is built with WideToAnsi rather than
  // as UTF-8.
  const std::string dir = qel::WideToAnsi(temp.Path());
  EXPECT_TRUE(run.Traced("xm Fun:Lua_Exec, Description:" + dir + "\\missing.exe it's not exists!")) << run.Describe();
  EXPECT_FALSE(run.TracedPart("missing.lnk")) << "no trace for unpinning what is not there";
  EXPECT_TRUE(run.Traced("xm Fun:Lua_Exec, Description:" + dir + "\\pinned.lnk it's not exists!"));
}

TEST(Exec, PinVerbsAreTrueWhateverTheShellAnswers) {
  TempFolder temp(L"hs_exec");
  // The extension has no association, so the shell can do nothing with the file. The four pin
  // verbs still give true, while an unknown verb gives false.
  const std::wstring file = temp / L"document.qelnoassoc";
  ASSERT_TRUE(qeltest::WriteFileBytes(file, "x"));
  auto run = RunLua("for _, verb in ipairs({'taskbarpin', 'Startpin', 'TASKBARUNPIN', 'startunpin', 'qelbogusverb'}) do\n"
                    "  emit(verb, Lua_Exec(FILE, verb))\n"
                    "end",
                    Vars({{"FILE", LuaString(file)}}));
  EXPECT_EQ(run.Out(0), "taskbarpin\ttrue") << run.Describe();
  EXPECT_EQ(run.Out(1), "Startpin\ttrue");
  EXPECT_EQ(run.Out(2), "TASKBARUNPIN\ttrue");
  EXPECT_EQ(run.Out(3), "startunpin\ttrue");
  EXPECT_EQ(run.Out(4), "qelbogusverb\tfalse") << "another verb the shell cannot run";
}

TEST(Exec, WaitsForTheProgramWhichRunsInItsOwnFolderWithTheParameters) {
  TempFolder temp(L"hs_exec");
  const std::wstring exe = CopyOfTestApp(temp, L"QelExecWait.exe");
  const std::wstring marker = temp / L"marker.txt", done = temp / L"done.txt";
  SetEnvironmentVariableW(L"QEL_HS_DIR", temp.Path().c_str());
  // The fourth argument true makes Lua_Exec wait. DONE existing right after the call shows that
  // the wait covered the program's whole run.
  auto run = RunLua(
      "emit(Lua_Exec('%QEL_HS_DIR%\\\\QelExecWait.exe', 'open', '--marker ' .. MARKER .. ' --exit-after 300 --done ' .. DONE,"
      " true))\n"
      "emit(io.open(DONE) ~= nil)\n",
      Vars({{"MARKER", LuaString(marker)}, {"DONE", LuaString(done)}}));
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(run.Out(1), "true") << "the program had ended when Lua_Exec returned";
  const auto seen = qeltest::ReadMarker(marker);
  // The program ran in its own folder, temp, rather than the runner's working folder.
  EXPECT_EQ(Lower(seen.fields.count("cwd") ? seen.fields.at("cwd") : ""), Lower(qel::WideToUtf8(temp.Path())));
  EXPECT_EQ(seen.args, (std::vector<std::string>{"--marker", qel::WideToUtf8(marker), "--exit-after", "300", "--done",
                                                 qel::WideToUtf8(done)}));
}

TEST(Exec, WithoutWaitingTheVerbOpensTheProgram) {
  TempFolder temp(L"hs_exec");
  // Without waiting, the application keeps running, so it is ended by name when the test leaves.
  EndOnExit cleanup{{L"QelExecOpen.exe"}};
  const std::wstring exe = CopyOfTestApp(temp, L"QelExecOpen.exe");
  const std::wstring marker = temp / L"marker.txt";
  auto run = RunLua("emit(Lua_Exec(EXE, 'open', '--marker ' .. MARKER .. ' one'))",
                    Vars({{"EXE", LuaString(exe)}, {"MARKER", LuaString(marker)}}));
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  // Lua_Exec returns before the program writes its marker, so the file is polled for.
  ASSERT_TRUE(WaitUntil([&] { return qeltest::FileExists(marker); }));
  const auto seen = qeltest::ReadMarker(marker);
  EXPECT_EQ(seen.args, (std::vector<std::string>{"--marker", qel::WideToUtf8(marker), "one"}));
  EXPECT_EQ(Lower(seen.fields.count("cwd") ? seen.fields.at("cwd") : ""), Lower(qel::WideToUtf8(temp.Path())));
}

TEST(Exec, AFileUrlIsOpenedWithoutParametersOrExistenceCheck) {
  TempFolder temp(L"hs_exec");
  EndOnExit cleanup{{L"QelExecUrl.exe"}};
  const std::wstring exe = CopyOfTestApp(temp, L"QelExecUrl.exe");
  const std::wstring marker = temp / L"marker.txt";
  std::wstring url = L"file:///" + exe;
  std::replace(url.begin(), url.end(), L'\\', L'/');
  // Started through the URL the application gets no --marker; it takes the file from here.
  SetEnvironmentVariableW(L"QELTESTAPP_MARKER", marker.c_str());
  auto run = RunLua("emit(Lua_Exec(URL, 'open', '--should-not-arrive'))\n"
                    "emit(Lua_Exec('file:///C:/QelNoSuchFolder/QelNoSuch.exe', 'open'))",
                    Vars({{"URL", LuaString(url)}}));
  SetEnvironmentVariableW(L"QELTESTAPP_MARKER", nullptr);
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(run.Out(1), "false") << "the shell cannot open it";
  // Neither URL is checked for existence; the missing one fails only because the shell cannot open
  // it.
  EXPECT_FALSE(run.TracedPart("it's not exists")) << "URLs are not checked";
  ASSERT_TRUE(WaitUntil([&] { return qeltest::FileExists(marker); }));
  EXPECT_TRUE(qeltest::ReadMarker(marker).args.empty());
}

// Remembers the name of every process seen while it lives, so that a short-lived process (the
// desktop shell process that only launches a program) can still be named afterwards.
class ProcessWatcher {
 public:
  // The thread starts here, and stop_ and names_ are declared before thread_, so both exist when
  // Watch first runs.
  ProcessWatcher() : thread_([this] { Watch(); }) {}
  ~ProcessWatcher() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops and joins the thread first, so names_ is read only once nothing else writes to it.
  std::wstring NameOf(DWORD pid) {
    Stop();
    return names_.count(pid) ? names_[pid] : L"";
  }

 private:
  void Watch() {
    while (!stop_) {
      // A fresh snapshot every 2 ms catches processes that live only briefly. A pid reused later
      // overwrites the earlier name.
      qel::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
      PROCESSENTRY32W entry = {};
      // dwSize must be set before Process32FirstW, or the enumeration fails.
      entry.dwSize = sizeof entry;
      for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        names_[entry.th32ProcessID] = entry.szExeFile;
      Sleep(2);
    }
  }
  std::atomic<bool> stop_{false};
  std::map<DWORD, std::wstring> names_;
  std::thread thread_;
};

// Runs `call` (with EXE set to a copy of the test application) and returns the name of the
// process that started that copy. The desktop shell passes no parameters on, so the copy finds
// its marker file through the environment, which it inherits along the way.
std::string StarterThroughTheShell(const std::string& call, const wchar_t* exeName, LuaRun& run) {
  TempFolder temp(L"hs_shell");
  EndOnExit cleanup{{exeName}};
  const std::wstring exe = CopyOfTestApp(temp, exeName);
  const std::wstring marker = temp / L"marker.txt";
  ProcessWatcher watcher;
  SetEnvironmentVariableW(L"QELTESTAPP_MARKER", marker.c_str());
  run = RunLua("emit(" + call + ")", Vars({{"EXE", LuaString(exe)}}));
  SetEnvironmentVariableW(L"QELTESTAPP_MARKER", nullptr);
  // A descriptive text in place of a process name makes the caller's EXPECT_EQ message show what
  // went wrong.
  if (!WaitUntil([&] { return qeltest::FileExists(marker); })) return "<the program never came up>";
  const auto seen = qeltest::ReadMarker(marker);
  // parentpid comes from the marker the copy wrote; 0 when the field is absent.
  const DWORD parent = seen.fields.count("parentpid") ? std::stoul(seen.fields.at("parentpid")) : 0;
  return Lower(qel::WideToUtf8(watcher.NameOf(parent)));
}

TEST(Exec, ThroughTheShellStartsTheProgramFromExplorerAndIgnoresTheVerb) {
  LuaRun run;
  // qelbogusverb fails in a plain Exec. With the fifth argument true the verb is not used, and the
  // start goes through explorer.
  EXPECT_EQ(StarterThroughTheShell("Lua_Exec(EXE, 'qelbogusverb', '', false, true)", L"QelExecShell.exe", run),
            "explorer.exe");
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
}

TEST(ExplorerExec, StartsTheProgramFromExplorer) {
  LuaRun run;
  EXPECT_EQ(StarterThroughTheShell("Lua_ExplorerExec(EXE, '')", L"QelExplorerExec.exe", run), "explorer.exe");
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
}

// =============================================================================================
// Message box and log

TEST(MsgBox, ShowsTheBoxByArgumentCountAndAnswersTheButton) {
  struct Case {
    const char* call;
    int button;
    const char* result;
    const wchar_t* caption;  // null: not checked
    const wchar_t* text;
  } cases[] = {
      {"Lua_MsgBox('Close QumoZaVo first', 'QumoZaVo', 65585)", IDOK, "1", L"QumoZaVo", L"Close QumoZaVo first"},
      {"Lua_MsgBox('Close QumoZaVo first', 'QumoZaVo', 65585)", IDCANCEL, "2", L"QumoZaVo", L"Close QumoZaVo first"},
      {"Lua_MsgBox('\\228\\184\\128 text only')", IDOK, "1", nullptr, L"\x4E00 text only"},
      {"Lua_MsgBox('two', 'caption')", IDOK, "1", L"caption", L"two"},
      {"Lua_MsgBox('yes?', 'q', '4')", IDYES, "6", L"q", L"yes?"},
      {"Lua_MsgBox({}, 12, 1)", IDCANCEL, "2", L"12", L""},
      {"Lua_MsgBox('four', 'arguments', 1, 'extra')", IDOK, "1", L"", L""},
      {"Lua_MsgBox()", IDOK, "1", L"", L""},
  };
  // One process shows the boxes one after another; a thread answers each in turn.
  std::string body;
  // All calls go into one script, so a single runner process shows the boxes in case order.
  for (const Case& c : cases) body += std::string("emit(") + c.call + ")\n";
  std::vector<qeltest::SeenBox> boxes;
  std::thread answerer;
  // OnStart gives the runner's pid. The answerer thread finds each box of that process, presses
  // the case's button and records its caption and text.
  auto run = RunLua(body, LuaOptions().OnStart([&](DWORD pid) {
    answerer = std::thread([&, pid] {
      for (const Case& c : cases) {
        boxes.push_back(qeltest::AnswerMessageBox(pid, c.button, 20000));
        // The record is pushed before the early return, so a missing box makes the size check
        // below fail instead of the test hanging.
        if (!boxes.back().found) return;
        // The next box is another window: wait until this one has gone.
        const ULONGLONG deadline = GetTickCount64() + 5000;
        while (qeltest::FindMessageBox(pid) && GetTickCount64() < deadline) Sleep(20);
      }
    });
  }));
  // Joined before boxes is read, since the thread writes to it.
  if (answerer.joinable()) answerer.join();
  ASSERT_EQ(boxes.size(), std::size(cases)) << run.Describe();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.call) + " answered " + std::to_string(c.button));
    ASSERT_TRUE(boxes[i].found) << run.Describe();
    EXPECT_EQ(run.Out(i), c.result) << run.Describe();
    // A null caption marks the call without a caption argument, whose default caption is left
    // unchecked.
    if (c.caption) {
      EXPECT_EQ(boxes[i].caption, c.caption);
    }
    EXPECT_EQ(boxes[i].text, c.text);
  }
}

TEST(Logout, WritesTheTraceAndTheLogFile) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t name[64];
  // Zero-padded year, month and day of the local date, matching the runner's daily log name in
  // %TEMP%.
  swprintf(name, 64, L"QMZaVoInstall_%04d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  const std::wstring log = qeltest::Env(L"TEMP") + L"\\" + name;
  // The tick count makes the token unique, so an earlier entry in the same day's log cannot match.
  const std::string token = "qel logout " + std::to_string(GetTickCount64());

  // --log passed to the runner turns the log file on; the second run below leaves it off.
  auto run = RunLua("Lua_Logout(TOKEN .. ' \\195\\169')", Vars({{"TOKEN", LuaString(token)}}).Runner(L"--log "));
  EXPECT_EQ(run.exitCode, 0u) << run.Describe();
  EXPECT_TRUE(run.Traced("xm " + token + " \xE9")) << run.Describe();
  const std::string content = qeltest::ReadFileBytes(log);
  const size_t at = content.find("] log:" + token + " \xE9\r\n");
  ASSERT_NE(at, std::string::npos) << content;
  // rfind finds the newline before the entry. If the entry is on the first line, rfind gives npos
  // and npos + 1 wraps to 0, the start of the content.
  const size_t lineStart = content.rfind('\n', at) + 1;
  // The text before "] log:" on that line must carry the level and the calling function's source.
  EXPECT_NE(content.substr(lineStart, at - lineStart).find("[info]"), std::string::npos);
  EXPECT_NE(content.substr(lineStart, at - lineStart).find("host_process.cpp Lua_Logout: "), std::string::npos)
      << content.substr(lineStart, at - lineStart);

  run = RunLua("Lua_Logout(TOKEN .. ' without log')", Vars({{"TOKEN", LuaString(token)}}));
  EXPECT_TRUE(run.Traced("xm " + token + " without log")) << "traced also without a log file";
  // Without --log the text is traced but never written to the log.
  EXPECT_EQ(qeltest::ReadFileBytes(log).find(token + " without log"), std::string::npos);
}

// =============================================================================================
// Services

// A test service of ours, registered for the test and removed afterwards.
class TestService {
 public:
  // `binary`: another program than the test service, with its arguments.
  TestService(const std::wstring& name, const std::wstring& extra = L"", const std::wstring& otherBinary = L"")
      : name_(name) {
    // Needs rights to create services; any failure leaves service_ null, which Created reports.
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring binary =
        otherBinary.empty()
            ? qeltest::Quote(qeltest::BuildPath(L"tests/scriptengine/hostsystem/qeltestsvc.exe")) + L" " + name + extra
            : otherBinary;
    // Demand start, so the service runs only when a test starts it. The name is appended as the
    // binary's first argument and extra follows unchanged, so extra brings its own leading space,
    // as in " --stuck-starting".
    service_ = CreateServiceW(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, binary.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
  }
  // Stops a running service and waits up to 10 seconds before deleting it, so a later run can
  // create it again under the same name.
  ~TestService() {
    if (service_) {
      SERVICE_STATUS status;
      if (ControlService(service_, SERVICE_CONTROL_STOP, &status))
        WaitUntil([&] { return QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_STOPPED; },
                  10000);
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  bool Created() const { return service_ != nullptr; }
  DWORD State() const {
    SERVICE_STATUS status = {};
    // 0 when the query fails, which no SERVICE_* state equals.
    return QueryServiceStatus(service_, &status) ? status.dwCurrentState : 0;
  }
  std::string Lua() const { return LuaString(name_); }

 private:
  std::wstring name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// The "Unknow Error" trace: its line and the three lines of file, line and error after it; the
// error is that of the failure (87 for an unknown action, 1460 for a wait that ran out).
void ExpectUnknownErrorTrace(const LuaRun& run, int error) {
  const int at = run.IndexOf("xm Unknow Error in fun:Lua_SCM");
  ASSERT_GE(at, 0) << run.Describe();
  const auto& lines = run.lines;
  // Makes sure the three lines after the match exist before they are indexed.
  ASSERT_GT(lines.size(), static_cast<size_t>(at) + 3);
  EXPECT_EQ(lines[at + 1].rfind("xm xm file:", 0), 0u) << lines[at + 1];
  EXPECT_NE(lines[at + 1].find("host_process.cpp"), std::string::npos) << lines[at + 1];
  EXPECT_EQ(lines[at + 2].rfind("xm xm line:", 0), 0u) << lines[at + 2];
  EXPECT_EQ(lines[at + 3], "xm xm err:" + std::to_string(error)) << lines[at + 3];
}

TEST(SCM, StartsAndStopsAServiceAndWaitsForTheState) {
  TestService service(L"QelHostTestSvc");
  ASSERT_TRUE(service.Created()) << GetLastError();
  const LuaOptions options = Vars({{"SVC", service.Lua()}});

  // The state is read right after the call returns, which shows that Lua_SCM waited for
  // SERVICE_RUNNING.
  auto run = RunLua("emit(Lua_SCM(SVC, 'start'))", options);
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));

  // The action's case is ignored, and starting a running service is true.
  run = RunLua("emit(Lua_SCM(SVC, 'START'))\nemit(Lua_SCM(SVC, 'pause'))", options);
  EXPECT_EQ(run.Out(0), "true") << "already running: " << run.Describe();
  EXPECT_EQ(run.Out(1), "false") << "unknown action";
  ExpectUnknownErrorTrace(run, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));

  run = RunLua("emit(Lua_SCM(SVC, 'Stop'))", options);
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));

  // Stopping a stopped service is true and leaves no error trace.
  run = RunLua("emit(Lua_SCM(SVC, 'stop'))", options);
  EXPECT_EQ(run.Out(0), "true") << "already stopped: " << run.Describe();
  EXPECT_FALSE(run.TracedPart("Unknow Error")) << run.Describe();
}

TEST(SCM, AServiceThatCannotStartIsFalseAndTraced) {
  // The binary does not exist, so StartService itself fails, not the wait that follows.
  TestService service(L"QelHostBrokenSvc", L"", L"C:\\QelNoSuchFolder\\qelnosuchsvc.exe");
  ASSERT_TRUE(service.Created()) << GetLastError();
  auto run = RunLua("emit(Lua_SCM(SVC, 'start'))", Vars({{"SVC", service.Lua()}}));
  EXPECT_EQ(run.Out(0), "false") << run.Describe();
  EXPECT_TRUE(run.TracedPart("xm StartService failed!xm file:")) << run.Describe();
  EXPECT_TRUE(run.TracedPart("xm StartService failed!xm err:"));
  EXPECT_FALSE(run.TracedPart("Unknow Error"));
}

TEST(SCM, AServiceThatDoesNotExistIsTrue) {
  auto run = RunLua("emit(Lua_SCM('QelNoSuchService', 'start'), Lua_SCM('QelNoSuchService', 'stop'),"
                    " Lua_SCM('QelNoSuchService', 'pause'))");
  // A service that does not exist gives true for every action, the unknown one included.
  EXPECT_EQ(run.Out(0), "true\ttrue\ttrue") << run.Describe();
}

TEST(SCM, AServiceThatNeverComesUpIsGivenUpAfterTheWaitLimit) {
  TestService service(L"QelHostStuckSvc", L" --stuck-starting");
  ASSERT_TRUE(service.Created()) << GetLastError();
  // A 2 s limit instead of the default 30 s.
  auto run = RunLua("emit(Lua_SCM(SVC, 'start'))", Vars({{"SVC", service.Lua()}}).Runner(L"--service-wait-ms 2000 "));
  // The stuck service never leaves start-pending, so the shortened wait runs out and the call
  // gives false.
  EXPECT_EQ(run.Out(0), "false") << run.Describe();
  ExpectUnknownErrorTrace(run, ERROR_TIMEOUT);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_START_PENDING));
}

// =============================================================================================
// Privileges and the system

TEST(EnablePrivilege, TakesTheLastTwoArgumentsAndTracesUnknownNames) {
  // The last two arguments are the name and the flag. An unknown name, or no name at all, gives
  // false.
  auto run = RunLua(
      "emit(Lua_EnablePrivilege('SeDebugPrivilege', true))\n"
      "emit(Lua_EnablePrivilege('ignored', 'SeShutdownPrivilege', false))\n"
      "emit(Lua_EnablePrivilege('SeQelNoSuchPrivilege', true))\n"
      "emit(Lua_EnablePrivilege(true))\n");
  EXPECT_EQ(run.Out(0), "true") << run.Describe();
  EXPECT_EQ(run.Out(1), "true");
  EXPECT_EQ(run.Out(2), "false");
  EXPECT_EQ(run.Out(3), "false");
  EXPECT_TRUE(run.TracedPart("xm LookupPrivilegeValue failed!xm file:")) << run.Describe();
  // The trace's file line names the helper's source file rather than host_process.cpp.
  EXPECT_TRUE(run.TracedPart("qelprocesstoolhelp.cpp"));
  EXPECT_TRUE(run.TracedPart("xm LookupPrivilegeValue failed!xm err:"));
}

TEST(System, VersionWow64AndTheCommandLineAsThisProcessSeesThem) {
  // math.type exists only from Lua 5.3 on; without it the check falls back to type().
  auto run = RunLua(
      "emit(Lua_GetOSVersion(), math.type and math.type(Lua_GetOSVersion()) or type(Lua_GetOSVersion()))\n"
      "emit(Lua_IsWow64())\n"
      "local argv = Lua_GetCommandLineArgv(1, 2)\n"
      "emit(#argv)\n"
      "for _, a in ipairs(argv) do emit('[' .. a .. ']') end\n",
      LuaOptions().Args(L"\"a b\" \"\" \x4E09 plain"));
  // The test prefix reports Windows 10, and the runner, like the installer, declares it supported.
  EXPECT_EQ(run.Out(0), "10\tnumber") << run.Describe();
  BOOL wow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow64);
  EXPECT_EQ(run.Out(1), wow64 ? "true" : "false");
  // Six entries: the runner's path, the script's path, then the four arguments, with the quoted
  // empty one kept as an empty entry.
  EXPECT_EQ(run.Out(2), "6");
  EXPECT_EQ(run.Out(3), "[" + qel::WideToUtf8(qeltest::BuildPath(L"scriptrunner/qelscript.exe")) + "]")
      << "the runner's path as written";
  // Only the end of the script path is fixed, the file name t.lua.
  EXPECT_EQ(run.Out(4).substr(run.Out(4).size() - 7), "\\t.lua]");
  EXPECT_EQ(run.Out(5), "[a b]");
  EXPECT_EQ(run.Out(6), "[]");
  EXPECT_EQ(run.Out(7), "[\xE4\xB8\x89]");
  EXPECT_EQ(run.Out(8), "[plain]");
}

// Expanded in the test process, with a trailing backslash, as the function returns it.
TEST(System, TheDriverInstallPathIsTheProgramFilesFolderWhenNoOtherDriveHasOne) {
  wchar_t expected[MAX_PATH];
  ASSERT_GT(ExpandEnvironmentStringsW(L"%ProgramFiles%\\", expected, MAX_PATH), 0u);
  auto run = RunLua("emit(Lua_GetDriverInstallPath())");
  EXPECT_EQ(run.Out(0), qel::WideToUtf8(expected)) << run.Describe();
}

// =============================================================================================
// Bad input

TEST(BadInput, WrongTypesMissingEmptyAndHugeArgumentsGiveResultsNotErrors) {
  // Every case runs in one script; a script error would end it with exit code 3.
  auto run = RunLua(R"lua(
local huge = string.rep("\228\184\128x", 40000)
local ANY_BOOLEAN = {}
local function results(...) return select('#', ...), ... end
local cases = {
  {"RegQuery", Lua_RegQuery, {}, {1, nil}},
  {"RegQuery", Lua_RegQuery, {{}, {}, {}}, {1, nil}},
  {"RegQuery", Lua_RegQuery, {"HKCU", huge, huge}, {1, nil}},
  {"RegAdd", Lua_RegAdd, {}, {1, true}},
  {"RegAdd", Lua_RegAdd, {"HKCU", huge, "v", "REG_SZ", "x", true}, {1, true}},
  {"RegAdd", Lua_RegAdd, {"HKCU", "Software\\QelBadInput", huge, "REG_SZ", huge, true}, {1, true}},
  {"RegAdd", Lua_RegAdd, {"HKCU", "Software\\QelBadInput", "bin", "REG_BINARY", huge, true}, {1, true}},
  {"RegAdd", Lua_RegAdd, {"HKCU", "Software\\QelBadInput", "dw", "REG_DWORD", 1e300, true}, {1, true}},
  {"RegDel", Lua_RegDel, {}, {1, true}},
  {"RegDel", Lua_RegDel, {"HKCU", huge}, {1, true}},
  {"RegDel", Lua_RegDel, {"HKCU", "Software\\QelBadInput", huge}, {1, true}},
  {"RegDel", Lua_RegDel, {"HKCU", "Software\\QelBadInput"}, {1, true}},
  {"Exec", Lua_Exec, {}, {1, false}},
  {"Exec", Lua_Exec, {{}, {}, {}, {}}, {1, false}},
  {"Exec", Lua_Exec, {huge, "open"}, {1, false}},
  {"ShellExec", Lua_ShellExec, {}, {1, false}},
  {"ShellExec", Lua_ShellExec, {huge, huge}, {1, false}},
  {"ShellExec", Lua_ShellExec, {string.rep("s", 260), ""}, {1, false}},
  {"Exec", Lua_Exec, {"http://127.0.0.1/" .. string.rep("u", 2067), "open"}, {1, false}},
  {"TaskKill", Lua_TaskKill, {}, {1, true}},
  {"TaskKill", Lua_TaskKill, {{}, {}, {}, {}, {}}, {1, true}},
  {"TaskKill", Lua_TaskKill, {huge, huge, huge, huge, huge}, {1, true}},
  {"TaskKill", Lua_TaskKill, {1e300}, {1, true}},
  {"TaskKill", Lua_TaskKill, {-2}, {1, true}},
  {"KillAllTaskByName", Lua_KillAllTaskByName, {}, {1, true}},
  {"KillAllTaskByName", Lua_KillAllTaskByName, {true}, {1, true}},
  {"KillAllTaskByName", Lua_KillAllTaskByName, {huge}, {1, true}},
  -- a name the manager refuses, or one it has no service for (true): the platform decides
  {"SCM", Lua_SCM, {huge, "start"}, {1, ANY_BOOLEAN}},
  {"SCM", Lua_SCM, {{}, {}}, {1, ANY_BOOLEAN}},
  {"GetProcessId", Lua_GetProcessId, {{}}, {1, -1}},
  {"GetProcessId", Lua_GetProcessId, {huge}, {1, -1}},
  {"GetImagePathByPid", Lua_GetImagePathByPid, {{}}, {0}},
  {"GetImagePathByPid", Lua_GetImagePathByPid, {huge}, {0}},
  {"GetImagePathByPid", Lua_GetImagePathByPid, {-1}, {0}},
  {"EnablePrivilege", Lua_EnablePrivilege, {}, {1, false}},
  {"EnablePrivilege", Lua_EnablePrivilege, {huge, true}, {1, false}},
  {"EnablePrivilege", Lua_EnablePrivilege, {{}, {}}, {1, false}},
  {"Logout", Lua_Logout, {}, {0}},
  {"Logout", Lua_Logout, {{}}, {0}},
  {"Logout", Lua_Logout, {huge}, {0}},
}
for i, c in ipairs(cases) do
  local got = table.pack(results(c[2](table.unpack(c[3]))))
  local want = c[4]
  T.eq(got[1], want[1], "case " .. i .. " " .. c[1] .. ": result count")
  for k = 2, want[1] + 1 do
    if want[k] == ANY_BOOLEAN then
      T.eq(type(got[k]), "boolean", "case " .. i .. " " .. c[1] .. ": result " .. (k - 1))
    else
      T.eq(got[k], want[k], "case " .. i .. " " .. c[1] .. ": result " .. (k - 1))
    end
  end
end
for _, f in ipairs({Lua_GetOSVersion, Lua_IsWow64, Lua_GetCommandLineArgv, Lua_GetDriverInstallPath}) do
  f({}, huge, nil, 1)
end
emit("done")
)lua",
                    LuaOptions().Timeout(180000));
  // Exit code 0 plus the final "done" shows that no call raised a Lua error in any case.
  EXPECT_EQ(run.exitCode, 0u) << run.Describe();
  EXPECT_EQ(run.Out(0), "done") << run.Describe();
  // The huge key name reaches RegCreateKeyEx and fails there with the multi-line trace, yet
  // Lua_RegAdd still returns true.
  EXPECT_TRUE(run.TracedPart("RegCreateKeyEx failed!xm file:")) << "a key name past the limit";
  // Names the shell cannot take are refused before the call.
  EXPECT_TRUE(run.Traced("xm Fun:Lua_ShellExec, Description:file name of 80000 units is too long"));
  // string.rep('s', 260) is refused at exactly 260 units, before the shell sees it.
  EXPECT_TRUE(run.Traced("xm Fun:Lua_ShellExec, Description:file name of 260 units is too long"));
  EXPECT_TRUE(run.Traced("xm Fun:Lua_Exec, Description:file name of 2084 units is too long"));
}

}  // namespace
