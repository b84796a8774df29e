// The installer's process entry: log, arguments, scripts, single instance, then a silent or an
// interactive run. Returns 0 on every path.
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <cwchar>
#include <string>

#include "appinstance.h"
#include "base/dllsearch.h"
#include "base/qmbaselog.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "cmdlineparser.h"
#include "entry.h"
#include "installmgr.h"
#include "installrun.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

constexpr wchar_t kLogFileName[] = L"QMZaVoInstall.log";
constexpr wchar_t kDefaultInstanceName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";

std::wstring BuildLogPath() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) folder[0] = L'\0';
  PathAddBackslashW(folder);
  return std::wstring(folder) + kLogFileName;
}

// GDI+ is started once and shut down at process exit.
class GdiplusSession {
 public:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token_, &input, nullptr) != Gdiplus::Ok) token_ = 0;
  }
  ~GdiplusSession() {
    if (token_) Gdiplus::GdiplusShutdown(token_);
  }

 private:
  ULONG_PTR token_ = 0;
};

void RunSilent(const InstallerContext& context) {
  QELScriptEngine& engine = QELScriptEngine::Instance();
  engine.SetGlobalBool("global_ss_install", true);
  TraceLine(L"global_ss_install==true ~!\r\n");
  TraceLine(L"start ss install!");
  engine.SetGlobalString("InstallPath", engine.GetGlobalString("global_install_path"));
  CInstallMgr& manager = CInstallMgr::Instance();
  manager.BeforeInstall();
  manager.OnInstall();
  manager.BeforeComplete();
  manager.AfterComplete();
  NotifyListener(context.listenWindow);
  CoUninitialize();
  MoveFileExW(context.logPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

bool IsSilentRun(const CCmdLineParser& arguments) {
  std::wstring value;
  if (arguments.GetValue(L"InstallSlience", value) && value == L"true") return true;
  QELScriptEngine& engine = QELScriptEngine::Instance();
  return engine.GetGlobalBool("global_enable_ss_install") && engine.GetGlobalBool("global_ss_install");
}

int RunInstaller(HINSTANCE instance) {
  InstallerContext context;
  context.instance = instance;
  context.logPath = BuildLogPath();
  DeleteFileW(context.logPath.c_str());
  CQMBaseLog::Instance().InitLogger(qel::WideToAnsi(context.logPath).c_str());

  CCmdLineParser arguments(GetCommandLineW());
  arguments.Parse();
  std::wstring listenValue;
  arguments.GetValue(L"InstallListenWnd", listenValue);
  context.listenWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(wcstoul(listenValue.c_str(), nullptr, 10)));

  QELScriptEngine& engine = QELScriptEngine::Instance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    TraceLine(L"DoResLua failed, GLOBAL_VAR.LUAC");
    return 0;
  }
  if (!engine.DoResLua(L"LUA", L"INSTSCRIPT.LUAC")) {
    TraceLine(L"DoResLua failed, INSTSCRIPT.LUAC");
    return 0;
  }

  const std::wstring guid = engine.GetGlobalString("global_install_mutex_guid");
  qel::UniqueHandle otherCopy(guid.empty()
                                  ? CreateAppInstance(kDefaultInstanceName, engine.GetGlobalInteger("global_app_id"))
                                  : CreateAppInstance(guid.c_str(), 0));
  std::wstring unused;
  if (otherCopy && !arguments.GetValue(L"InstallSlience", unused)) {
    TraceLine(L"CreateAppInstance return true");
    return 0;
  }

  CoInitialize(nullptr);
  static GdiplusSession gdiplus;

  CInstallMgr::Instance().BeforeInit();

  if (IsSilentRun(arguments)) {
    RunSilent(context);
  } else {
    RunInteractive(context);
  }
  return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  RestrictDllSearchPath();
  try {
    return RunInstaller(instance);
  } catch (const QELScriptEngine::CreateError&) {
    TraceFailure(L"script engine could not be created.");
  } catch (...) {
    TraceFailure(L"unexpected exception in the installer's entry.");
  }
  return 0;
}
