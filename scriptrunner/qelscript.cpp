// Console script runner: builds the script engine as the installer does and runs one Lua file.
//
//   qelscript.exe [--box] [--log] [--service-wait-ms N] script.lua [args...]
//
// The script sees its arguments in the global table `arg` (1..n); `print` writes to standard
// output. Exit code 0 when the chunk ran; on a script error the error text with its call stack
// goes to standard error and the exit code is 3 (with --box the installer's error box is shown
// instead and the exit code is 0, as in the installer). --log opens the installer's log file.
// --service-wait-ms sets how long Lua_SCM waits for a service (for tests).
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include <lua.hpp>

#include "base/comref.h"
#include "base/dllsearch.h"
#include "base/fileops.h"
#include "base/processexit.h"
#include "base/qmbaselog.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

constexpr int kExitScriptError = 3;
constexpr int kExitUsage = 2;
constexpr uint64_t kMaxScriptBytes = 256u * 1024u * 1024u;

void WriteStderr(const std::wstring& text) {
  const std::string utf8 = qel::WideToUtf8(text);
  fwrite(utf8.data(), 1, utf8.size(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void ReportToStderrAndExit(const std::wstring& text) {
  fflush(stdout);
  WriteStderr(text);
  qel::EndProcess(kExitScriptError);
}

// What the script printed reaches its reader before the process ends (the error box, Abort).
void FlushAndExit(UINT exitCode) {
  fflush(stdout);
  fflush(stderr);
  ExitProcess(exitCode);
}


void OpenInstallerLog() { CQMBaseLog::Instance().InitLogger(qel::WideToAnsi(qel::InstallerLogPath()).c_str()); }

int Run(int argc, wchar_t** argv) {
  int first = 1;
  bool box = false, log = false;
  for (; first < argc; ++first) {
    if (wcscmp(argv[first], L"--box") == 0) box = true;
    else if (wcscmp(argv[first], L"--log") == 0) log = true;
    else if (wcscmp(argv[first], L"--service-wait-ms") == 0 && first + 1 < argc)
      qel::SetServiceWaitLimit(static_cast<uint32_t>(wcstoul(argv[++first], nullptr, 10)));
    else break;
  }
  if (first >= argc) {
    fputs("usage: qelscript.exe [--box] [--log] [--service-wait-ms N] script.lua [args...]\n", stderr);
    return kExitUsage;
  }
  const wchar_t* scriptPath = argv[first];
  std::string source;
  if (qel::ReadWholeFile(scriptPath, kMaxScriptBytes, source) != qel::ReadWholeFileResult::kOk) {
    WriteStderr(std::wstring(L"cannot read ") + scriptPath);
    return kExitUsage;
  }

  if (log) OpenInstallerLog();
  const qel::ApartmentScope com;
  if (!box) QELScriptEngine::SetErrorReporter(&ReportToStderrAndExit);
  QELScriptEngine& engine = QELScriptEngine::Instance();
  lua_State* L = engine.State();

  lua_createtable(L, argc - first - 1, 1);
  const std::string scriptUtf8 = qel::WideToUtf8(scriptPath);
  lua_pushstring(L, scriptUtf8.c_str());
  lua_rawseti(L, -2, 0);
  for (int i = first + 1; i < argc; ++i) {
    const std::string value = qel::WideToUtf8(argv[i]);
    lua_pushlstring(L, value.data(), value.size());
    lua_rawseti(L, -2, i - first);
  }
  lua_setglobal(L, "arg");

  const std::string chunkName = "@" + scriptUtf8;
  if (luaL_loadbufferx(L, source.data(), source.size(), chunkName.c_str(), nullptr) != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    WriteStderr(qel::Utf8ToWide(message ? message : "compile error"));
    lua_pop(L, 1);
    return kExitScriptError;
  }
  const int status = ProtectedCall(L, 0, 0);
  fflush(stdout);
  if (status != LUA_OK) {  // only errors that the message handler did not see get here
    const char* message = lua_tostring(L, -1);
    WriteStderr(qel::Utf8ToWide(message ? message : "script error"));
    return kExitScriptError;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  RestrictDllSearchPath();
  qel::SetExitHook(&FlushAndExit);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    return Run(argc, argv);
  } catch (const QELScriptEngine::CreateError&) {
    fputs("the script engine could not be created\n", stderr);
  } catch (...) {
    fputs("unexpected exception\n", stderr);
  }
  return kExitScriptError;
}
