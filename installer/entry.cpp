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
#include "base/comref.h"
#include "base/qmbaselog.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "cmdlineparser.h"
#include "entry.h"
#include "installmgr.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

constexpr wchar_t kDefaultInstanceName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";
constexpr UINT kFinishMessage = 3014;

// GDI+ is started once and shut down at process exit.
using GdiplusSession = qel::UniqueWith<ULONG_PTR, &Gdiplus::GdiplusShutdown>;

GdiplusSession StartGdiplus() {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) token = 0;
  return GdiplusSession(token);
}

}  // namespace

void TellListenWindow(HWND window) {
  constexpr UINT kListenerTimeoutMs = 30000;
  if (!window) return;  // no listener was named
  if (window == HWND_BROADCAST || !IsWindow(window)) {
    TraceLine(L"InstallListenWnd %lu is not a window, nothing is sent.\r\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
    return;
  }
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, kFinishMessage, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, kListenerTimeoutMs, &result))
    TraceFailure(L"SendMessageTimeoutW to InstallListenWnd failed.");
}

namespace {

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
  TellListenWindow(context.listenWindow);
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
  context.logPath = qel::InstallerLogPath();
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

  const qel::ApartmentScope com;
  static const GdiplusSession gdiplus = StartGdiplus();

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
