/*
 * Drives the installer window through its stages. BindControls, run from InitWindow, looks up the
 * skin's controls and prepares the start view. The install click checks the folders and free
 * space, writes the choices to script-engine globals, runs BeforeInstall on this thread, and then
 * starts the worker and the two timers. The worker's kInstallDoneMessage moves stage_ to
 * WorkerDone, and the next progress tick completes the run by showing the completion view or
 * starting the application at once. stage_ gates the install, path, start and close handlers and
 * the window close.
 */
#include "dlginstall.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <memory>
#include <string>

#include "base/comref.h"
#include "base/fileops.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "appinstance.h"
#include "entry.h"
#include "installfolder.h"
#include "installmgr.h"
#include "installrun.h"
#include "qelscriptengine/qelscriptengine.h"
#include "statsession.h"

using namespace qel::DuiLib;

namespace {

constexpr UINT kIconResource = 128;
// Codes passed to Close: the first is used after the installed application was started, the second
// when the user confirmed leaving.
constexpr WPARAM kCloseAfterLaunch = 1;
constexpr WPARAM kCloseByUser = 2;

constexpr wchar_t kBadInstallPath[] = L"安装路径非法，请重新修改！";
constexpr wchar_t kBadBackupPath[] = L"备份路径非法，请重新修改！";

// The script engine names its globals in narrow text, so a control's user data is converted with
// WideToAnsi before it is used as a global name.
std::string GlobalName(const std::wstring& userData) { return qel::WideToAnsi(userData); }

// Every option below `control`, in layout order.
void CollectOptions(CControlUI* control, std::vector<COptionUI*>& options) {
  if (auto* option = dynamic_cast<COptionUI*>(control)) options.push_back(option);
  if (auto* container = dynamic_cast<CContainerUI*>(control))
    for (int i = 0; i < container->GetCount(); ++i) CollectOptions(container->GetItemAt(i), options);
}

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// The screen's horizontal DPI, used when no per-monitor value is available; 96 when the screen DC
// cannot be had.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi;
}

// The folder the picker opens in: the typed folder, else its parent, else Program Files.
std::wstring PickerStartFolder(const std::wstring& typed) {
  // Limited to MAX_PATH - 1 characters so the copy below keeps its terminator. For D:\Apps\New,
  // which does not exist while its parent D:\Apps does, the picker opens in D:\Apps.
  if (!typed.empty() && typed.size() < MAX_PATH) {
    if (PathFileExistsW(typed.c_str())) return typed;
    wchar_t parent[MAX_PATH] = {};
    wcsncpy(parent, typed.c_str(), MAX_PATH - 1);
    if (PathRemoveFileSpecW(parent) && PathFileExistsW(parent)) return parent;
  }
  wchar_t programFiles[MAX_PATH] = {};
  SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
  return programFiles;
}

// Shows the system folder picker owned by `owner`; empty when it cannot be shown or is cancelled.
std::wstring PickFolder(HWND owner, const std::wstring& startFolder) {
  qel::ComRef<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, dialog.put())))
    return L"";
  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(SHParseDisplayName(startFolder.c_str(), nullptr, &list, 0, nullptr))) {
    const std::unique_ptr<ITEMIDLIST, decltype(&CoTaskMemFree)> ownedList(list, &CoTaskMemFree);
    qel::ComRef<IShellItem> item;
    // SetFolder opens the dialog in this folder even if it remembers another; SetDefaultFolder
    // covers the case where it remembers none. When the name cannot be parsed, the dialog opens
    // where it would by itself.
    if (SUCCEEDED(SHCreateItemFromIDList(list, IID_IShellItem, item.put()))) {
      dialog->SetDefaultFolder(item.get());
      dialog->SetFolder(item.get());
    }
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS);
  // Cancelling makes Show fail, which yields the empty result.
  if (FAILED(dialog->Show(owner))) return L"";
  qel::ComRef<IShellItem> result;
  if (FAILED(dialog->GetResult(reinterpret_cast<IShellItem**>(result.put())))) return L"";
  PWSTR path = nullptr;
  // Items without a file system path, such as virtual shell folders, fail here and also yield an
  // empty result.
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return L"";
  const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> ownedPath(path, &CoTaskMemFree);
  // The returned string is built from path before ownedPath frees it on leaving the function.
  return path;
}

}  // namespace

// Clicks are routed by control name; DUI_ON_TIMER routes timer notifications to OnTimer.
DUI_BEGIN_MESSAGE_MAP(CDlgInstall, WindowImplBase)
  DUI_ON_CLICK_CTRNAME(L"BtnClose", OnCloseClicked)
  DUI_ON_CLICK_CTRNAME(L"BtnLicenceLink", OnLicenceLinkClicked)
  DUI_ON_CLICK_CTRNAME(L"BtnInstall", OnInstallClicked)
  DUI_ON_CLICK_CTRNAME(L"BtnSelectPath", OnSelectPathClicked)
  DUI_ON_CLICK_CTRNAME(L"BtnStart", OnStartClicked)
  DUI_ON_SELECTCHANGED_CTRNAME(L"CheckLicence", OnLicenceChanged)
  DUI_ON_TIMER()
DUI_END_MESSAGE_MAP()

LPCWSTR CDlgInstall::GetWindowClassName() const { return kInstallDialogClass; }

// ---------------------------------------------------------------- window

void CDlgInstall::BindControls() {
  SetIcon(kIconResource);
  QELScriptEngine& engine = QELScriptEngine::Instance();
  const std::wstring title = engine.GetGlobalString("global_product_name") + L"安装";
  SetWindowTextW(m_hWnd, title.c_str());

  // A control absent from the skin leaves its member null; StartInstall and CompleteInstall, for
  // instance, then do nothing.
  tabMain_ = FindControl<CTabLayoutUI>(L"TabMain");
  initView_ = FindControl<CVerticalLayoutUI>(L"VertInitView");
  installView_ = FindControl<CVerticalLayoutUI>(L"VertInstallView");
  updateView_ = FindControl<CVerticalLayoutUI>(L"VertUpdateView");
  completeView_ = FindControl<CVerticalLayoutUI>(L"VertCompleteView");
  infoTipView_ = FindControl<CVerticalLayoutUI>(L"VertInfoTipView");
  captionButtons_ = FindControl<CHorizontalLayoutUI>(L"HorizCaptionBtn");
  if (initView_) {
    // These are looked up inside their own view, so a control of the same name in another view is
    // not bound.
    installButton_ = FindSubControl<CButtonUI>(initView_, L"BtnInstall");
    pathEdit_ = FindSubControl<CRichEditUI>(initView_, L"EditInstallPath");
    desktopOption_ = FindSubControl<COptionUI>(initView_, L"CheckDesktopLaunch");
    autoStartOption_ = FindSubControl<COptionUI>(initView_, L"CheckAutoStartup");
    licenceOption_ = FindSubControl<COptionUI>(initView_, L"CheckLicence");
  }
  if (installView_) {
    progress_ = FindSubControl<CProgressUI>(installView_, L"ProgressInstall");
    progressLabel_ = FindSubControl<CLabelUI>(installView_, L"LabelInstallValue");
  }
  if (completeView_) startButton_ = FindSubControl<CButtonUI>(completeView_, L"BtnStart");

  ApplyMonitorScale();
  PrepareStartView();
  CenterWindow();
}

void CDlgInstall::ApplyMonitorScale() {
  HMONITOR monitor = MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST);
  int dpi = 0;
  // Shcore.dll and GetDpiForMonitor are resolved at run time so the installer still runs on
  // Windows versions without them; the module is released when shcore goes out of scope.
  qel::UniqueModule shcore(LoadLibraryW(L"Shcore.dll"));
  auto getDpi = shcore ? reinterpret_cast<GetDpiForMonitorFn>(GetProcAddress(shcore.get(), "GetDpiForMonitor")) : nullptr;
  if (getDpi) {
    UINT x = 0, y = 0;
    if (SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y))) {
      dpi = static_cast<int>(x);
    } else {
      ::MessageBoxW(nullptr, L"GetDpiForMonitor failed", L"Notification", MB_OK);
    }
  }
  // Reached when Shcore or the function is missing, when the call failed, or when it returned no
  // positive DPI.
  if (dpi <= 0) dpi = ScreenDpi();
  CPaintManagerUI::SetAllDPI(SnapDpi(dpi));
}

void CDlgInstall::PrepareStartView() {
  if (!initView_) return;
  QELScriptEngine& engine = QELScriptEngine::Instance();
  const bool startupVisible = engine.GetGlobalBool("global_startup_check_visable");
  const bool startupChecked = engine.GetGlobalBool("global_startup_check");
  if (autoStartOption_) {
    autoStartOption_->SetVisible(startupVisible);
    autoStartOption_->Selected(startupChecked, true);
  }
  if (!pathEdit_) return;
  const std::wstring text = pathEdit_->GetText();
  TraceLine(L"%s", text.c_str());
  // The callback turns each name SubstitutePlaceholder passes it into the script global of that
  // name; the edit is rewritten only when the result differs from the skin's text.
  const std::wstring replaced = SubstitutePlaceholder(text, [&engine](const std::wstring& name) {
    TraceLine(L"%s", name.c_str());
    return engine.GetGlobalString(GlobalName(name).c_str());
  });
  if (replaced == text) return;
  pathEdit_->SetText(replaced);
  TraceLine(L"-----------------------------");
  TraceLine(L"%s", replaced.c_str());
  TraceLine(L"-----------------------------");
}

LRESULT CDlgInstall::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  // Nothing may end the process while QELSE_BeforeInstall or the worker's events run.
  if (stage_ == Stage::Starting || stage_ == Stage::Installing) {
    TraceLine(L"close refused while the install runs\r\n");
    // Marking the message handled keeps the base class from closing; in the other stages bHandled
    // stays false and the close goes ahead.
    bHandled = true;
    return 0;
  }
  bHandled = false;
  return 0;
}

LRESULT CDlgInstall::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  // Ends the message loop whichever path destroyed the window; bHandled false still lets the base
  // class see the message.
  PostQuitMessage(0);
  bHandled = false;
  return 0;
}

LRESULT CDlgInstall::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  if ((uMsg == WM_PAINT || uMsg == WM_DUI_LAYEREDPAINT) && !painted_) {
    // Paint now, then trace how long the start took (for the start-up benchmark).
    painted_ = true;
    LRESULT result = 0;
    // The paint itself runs first so the trace covers it. Later paints skip this branch because
    // painted_ is set, and they are left unhandled below.
    bHandled = m_pm.MessageHandler(uMsg, wParam, lParam, result);
    FILETIME creation{}, exit{}, kernel{}, user{}, now{};
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
      GetSystemTimeAsFileTime(&now);
      const auto ticks = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
      // FILETIME counts 100-nanosecond units: 15,000,000 units between process creation and now
      // trace as 1500 ms.
      TraceLine(L"first paint %u ms after the start\r\n", static_cast<unsigned>((ticks(now) - ticks(creation)) / 10000));
    }
    return result;
  }
  if (uMsg != kInstallDoneMessage) {
    bHandled = false;
    return 0;
  }
  bHandled = true;
  // Only Installing advances, so a late or repeated message changes no other stage. The full bar
  // makes the next progress tick reach the maximum, which is when CompleteInstall runs.
  if (stage_ == Stage::Installing) stage_ = Stage::WorkerDone;
  if (progress_) progress_->SetValue(progress_->GetMaxValue());
  return 0;
}

// ---------------------------------------------------------------- start view

void CDlgInstall::OnLicenceChanged(TNotifyUI&) {
  if (licenceOption_ && installButton_) installButton_->SetEnabled(licenceOption_->IsSelected());
}

void CDlgInstall::OnLicenceLinkClicked(TNotifyUI&) {
  const std::wstring url = QELScriptEngine::Instance().GetGlobalString("global_licence_url");
  ShellExecuteW(nullptr, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CDlgInstall::OnSelectPathClicked(TNotifyUI&) {
  // Only in the start view: once the install is confirmed, the path can no longer change.
  if (!pathEdit_ || stage_ != Stage::Choosing) return;
  const std::wstring start = PickerStartFolder(pathEdit_->GetText());
  TraceLine(L"%s", start.c_str());
  const std::wstring picked = PickFolder(m_hWnd, start);
  if (picked.empty()) return;
  const std::wstring base = QELScriptEngine::Instance().GetGlobalString("global_install_basepath");
  TraceLine(L"CheckDir %s, %s", picked.c_str(), base.c_str());
  // The picked folder is not used as it is: AppendInstallBase first combines it with the global
  // base path.
  pathEdit_->SetText(AppendInstallBase(picked, base));
}

bool CDlgInstall::CheckInstallFolder(const std::wstring& path, const wchar_t* refusal) {
  // Three checks run in order, and the first failure ends them: a drive letter (a UNC path such as
  // \\server\share gives -1), no refusal reason from RefusedInstallFolder, then DirectoryUsable.
  // Any failure shows the given refusal text.
  bool usable = PathGetDriveNumberW(path.c_str()) != -1;
  if (usable) {
    const std::wstring reason = RefusedInstallFolder(path);
    if (!reason.empty()) {
      TraceLine(L"folder refused (%s)\r\n", reason.c_str());
      usable = false;
    }
  }
  if (usable) usable = DirectoryUsable(path);
  if (!usable) MessageBox(refusal, L"错误", MB_ICONWARNING);
  return usable;
}

void CDlgInstall::WriteOptionGlobals() {
  QELScriptEngine& engine = QELScriptEngine::Instance();
  std::vector<COptionUI*> options;
  // Each option under the start view whose user data is not empty writes its checked state to the
  // global of that name; options without user data are ignored.
  CollectOptions(initView_, options);
  for (COptionUI* option : options)
    if (!option->GetUserData().empty())
      engine.SetGlobalBool(GlobalName(option->GetUserData()).c_str(), option->IsSelected());
}

void CDlgInstall::OnInstallClicked(TNotifyUI&) {
  // A second click while a box of QELSE_BeforeInstall is open must not start a second install.
  if (!pathEdit_ || stage_ != Stage::Choosing) return;
  QELScriptEngine& engine = QELScriptEngine::Instance();
  std::wstring folder = pathEdit_->GetText();
  if (!CheckInstallFolder(folder, kBadInstallPath)) return;

  if (folder.size() > MAX_PATH) folder.resize(MAX_PATH);
  if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (!pathEdit_->GetUserData().empty()) engine.SetGlobalString(GlobalName(pathEdit_->GetUserData()).c_str(), folder);
  WriteOptionGlobals();

  // The install path and option globals are already written at this point, so a refused backup
  // path returns with them set.
  const std::wstring backup = engine.GetGlobalString("BackUpPath");
  if (!backup.empty()) {
    TraceLine(L"backpath = %s", backup.c_str());
    if (!CheckInstallFolder(backup, kBadBackupPath)) return;
  }

  const uint64_t freeBytes = FreeBytesOfDrive(folder);
  uint64_t required = 0;
  // A value that does not parse counts as 0 bytes required, which turns the free-space check off.
  if (!ParseByteCount(engine.GetGlobalString("global_need_disk_space"), required)) {
    TraceLine(L"global_need_disk_space is no byte count\r\n");
    required = 0;
  }
  if (freeBytes < required) {
    MessageBox(FreeSpaceMessage(required).c_str(), L"提示", MB_ICONINFORMATION);
    return;
  }

  // Starting makes OnClose and a second install click refuse while BeforeInstall runs, since the
  // boxes it shows keep messages flowing.
  stage_ = Stage::Starting;
  CInstallMgr::Instance().BeforeInstall();
  // The window may have been destroyed while BeforeInstall ran; nothing more is done then.
  if (!m_hWnd) return;
  // Back to Choosing before StartInstall, which itself moves to Installing; if it gives up for
  // lack of controls or a worker, the stage stays Choosing. ReportOptions runs in either case.
  stage_ = Stage::Choosing;
  StartInstall();
  ReportOptions();
}

void CDlgInstall::ReportOptions() {
  ReportInstallOptions(desktopOption_ && desktopOption_->IsSelected(),
                       autoStartOption_ && autoStartOption_->IsSelected());
}

void CDlgInstall::OnCloseClicked(TNotifyUI&) {
  // Ignored while BeforeInstall or the install runs, and after the launch. On the completion view
  // the close button starts the application as Start would; elsewhere the user must confirm
  // leaving.
  if (stage_ != Stage::Choosing && stage_ != Stage::WorkerDone && stage_ != Stage::Completed) return;
  if (completeView_ && completeView_->IsVisible()) {
    LaunchAndClose();
    return;
  }
  if (MessageBox(L"您确定要退出安装程序？", L"提醒", MB_OKCANCEL | MB_ICONQUESTION) == IDOK) Close(kCloseByUser);
}

// ---------------------------------------------------------------- install run

void CDlgInstall::StartInstall() {
  if (!tabMain_ || !installView_ || !progress_ || !captionButtons_) return;
  tabMain_->SelectItem(installView_, true);
  captionButtons_->SetVisible(false);
  QELScriptEngine::Instance().SetGlobalNumber(
      "global_install_progress_elapse", ProgressElapse(PayloadResourceSize(CPaintManagerUI::GetInstance())));
  stage_ = Stage::Installing;
  if (!StartInstallWorker(m_hWnd)) {
    // Without a worker nothing would ever finish: say so and let the user close.
    stage_ = Stage::Choosing;
    captionButtons_->SetVisible(true);
    return;
  }
  progress_->SetValue(0);
  installStartTick_ = GetTickCount64();
  progress_->SetTimer(kProgressTimerId, kProgressIntervalMs);
  // The install view's tag holds the animation interval given by the skin; once the timer has
  // taken it, the tag is reset to 0 and serves as the frame index.
  installView_->SetTimer(kAnimationTimerId, static_cast<UINT>(installView_->GetTag()));
  installView_->SetTag(0);
}

void CDlgInstall::OnTimer(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender == installView_ && msg.wParam == kAnimationTimerId) OnAnimationStep();
  else if (msg.pSender && msg.pSender == progress_ && msg.wParam == kProgressTimerId) OnProgressStep();
}

void CDlgInstall::OnAnimationStep() {
  // Frames cycle 0, 1, 2: from tag 2 the next index is (2 + 1) % 3 = 0.
  const int index = static_cast<int>((installView_->GetTag() + 1) % 3);
  installView_->SetTag(static_cast<UINT_PTR>(index));
  installView_->SetBkImage(AnimationImageName(index));
}

void CDlgInstall::OnProgressStep() {
  const int maximum = progress_->GetMaxValue();
  const int value = NextProgressValue(progress_->GetValue(), maximum);
  progress_->SetValue(value);
  // installStartTick_ was taken in StartInstall, so the trace gives the time from the start of the
  // run to this value.
  if (!holdTraced_ && value < maximum && NextProgressValue(value, maximum) == value) {
    holdTraced_ = true;  // the last step below the maximum (the pace the benchmark measures)
    TraceLine(L"progress reached %d after %u ms\r\n", value, static_cast<unsigned>(GetTickCount64() - installStartTick_));
  }
  UpdateProgressLabel();
  // While the worker runs an event the script engine is its own: the position is written only
  // when no event holds the engine, and the timer never waits for one.
  PublishProgressPosition(progress_->GetValue());
  // This is tried on every tick at the maximum, but CompleteInstall acts only in WorkerDone, so a
  // full bar keeps ticking until the worker's message arrives.
  if (progress_->GetValue() >= progress_->GetMaxValue()) CompleteInstall();
}

void CDlgInstall::UpdateProgressLabel() {
  if (!progressLabel_ || !progress_) return;
  const std::wstring text = ProgressLabelText(progress_->GetValue());
  if (text == progressLabel_->GetText()) return;
  progressLabel_->SetText(text);
  // What the label now shows, for whoever follows the run (a step that changes nothing is quiet).
  TraceLine(L"progress label: %s\r\n", progressLabel_->GetText().c_str());
}

void CDlgInstall::CompleteInstall() {
  if (!tabMain_ || !startButton_ || !captionButtons_ || !installView_ || !progress_) return;
  // Guards against the ticks that reach the maximum before the worker has finished.
  if (stage_ != Stage::WorkerDone) return;
  // Both timers stop first so no tick re-enters while the steps below run.
  installView_->KillTimer(kAnimationTimerId);
  progress_->KillTimer(kProgressTimerId);
  progress_->SetValue(progress_->GetMaxValue());
  UpdateProgressLabel();
  // Paints the full bar at once, before the listener is told and the view changes.
  UpdateWindow(m_hWnd);
  captionButtons_->SetVisible(true);
  stage_ = Stage::Completed;
  TellListenWindow(listenWindow_);
  BringToFront(m_hWnd);
  WriteCompanionMarkerIfWanted(m_hWnd);
  // The global decides between showing the completion view, where Start or the close button
  // launches, and launching straight away.
  if (QELScriptEngine::Instance().GetGlobalBool("global_show_completewindow")) {
    tabMain_->SelectItem(completeView_, false);
    startButton_->SetFocus();
  } else {
    LaunchAndClose();
  }
}

void CDlgInstall::OnStartClicked(TNotifyUI&) {
  if (stage_ == Stage::Completed) LaunchAndClose();
}

void CDlgInstall::LaunchAndClose() {
  // Closing makes this run once even when both the close button and Start reach it; OnClose does
  // not refuse in this stage, so the Close below goes through.
  if (stage_ == Stage::Closing) return;
  stage_ = Stage::Closing;
  QELScriptEngine& engine = QELScriptEngine::Instance();
  // The install path may hold environment variables, which are expanded before the application is
  // started from it.
  const std::wstring folder = qel::ExpandEnvPath(engine.GetGlobalString("global_install_path"));
  LaunchInstalledApplication(folder, engine.GetGlobalString("global_main_app_name"),
                             engine.GetGlobalString("global_start_parameter"),
                             engine.GetGlobalBool("global_startuseexplorer_level"));
  CInstallMgr::Instance().AfterComplete();
  Close(kCloseAfterLaunch);
}
