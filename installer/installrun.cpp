/*
 * The work behind the dialog's progress and completion views. StartInstallWorker starts
 * InstallWorker on its own thread. That thread notifies a running copy of the application, runs
 * the OnInstall and BeforeComplete events under CInstallMgr's lock, and posts kInstallDoneMessage
 * back to the dialog. Meanwhile the dialog's timer advances the bar with NextProgressValue and
 * publishes it through PublishProgressPosition, which never blocks behind the worker. The
 * completion helpers raise the dialog, may write the companion marker and start the installed
 * application.
 */
#include "installrun.h"

#include <windows.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>

#include "base/qelprocesstoolhelp.h"
#include "base/scoped.h"
#include "base/trace.h"
#include "installmgr.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

constexpr double kElapsePerByte = 0.000309651279221807;
constexpr UINT kAppMessageTimeoutMs = 1000;

constexpr wchar_t kCompanionMarker[] = L"@ung";
constexpr wchar_t kCompanionFolder[] = L"Corvalt\\VODoruzu";

std::wstring FileNameOf(const std::wstring& path) {
  const size_t slash = path.rfind(L'\\');
  // A path without a backslash yields an empty name, so a bare file name never matches the
  // companion marker.
  return slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
}

std::wstring OwnModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    // GetModuleFileNameW returns the buffer size when it has to truncate the path. A result that
    // is not smaller than the buffer therefore doubles the buffer and retries, for example 260,
    // then 520 characters.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

// Starting from 0 with a maximum of 100, the bar climbs 2 per tick up to 98. At 98, 100 is not
// below 100, so the bar stays at 98 until the worker reports completion.
int NextProgressValue(int value, int maximum) { return value + kProgressStep < maximum ? value + kProgressStep : value; }

std::wstring ProgressLabelText(int value) {
  wchar_t text[64];
  swprintf(text, 64, L"安装中...  (%d\uFF05)", value);
  return text;
}

uint32_t ProgressElapse(uint64_t payloadBytes) {
  // The result is truncated. For example, 100,000,000 bytes give 30965.13 / 100, which becomes
  // 309.
  return static_cast<uint32_t>(static_cast<double>(payloadBytes) * kElapsePerByte / 100.0);
}

uint64_t PayloadResourceSize(HMODULE module) {
  HRSRC info = FindResourceW(module, L"APP.7Z", L"_7Z");
  if (!info) return 0;
  HGLOBAL data = LoadResource(module, info);
  // A resource that cannot be loaded or locked also yields 0.
  if (!data || !LockResource(data)) return 0;
  return SizeofResource(module, info);
}

std::wstring AnimationImageName(int index) {
  wchar_t name[64];
  swprintf(name, 64, L"Image/InstallBk%d.png", index);
  return name;
}

bool PublishProgressPosition(int value) {
  // RunIfIdle uses try_to_lock on a recursive mutex. It fails only while another thread, normally
  // the worker, is inside an event. A missed position is simply skipped, and a later tick
  // publishes a newer one.
  return CInstallMgr::Instance().RunIfIdle(
      [value] { QELScriptEngine::Instance().SetGlobalNumber("global_install_progress_pos", value); });
}

unsigned __stdcall InstallWorker(void* dialog) {
  HWND application = FindWindowW(kAppWindowClass, kAppWindowName);
  if (application) {
    DWORD_PTR unused = 0;
    // SMTO_NOTIMEOUTIFNOTHUNG waits as long as the application keeps processing messages. Only a
    // hung application is given up on, after 1000 ms.
    SendMessageTimeoutW(application, kAppInstallStartingMessage, 0, 0, SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG,
                        kAppMessageTimeoutMs, &unused);
  }
  CInstallMgr& manager = CInstallMgr::Instance();
  // Both events run on this worker thread, so the dialog's message loop keeps running during the
  // install.
  manager.OnInstall();
  manager.BeforeComplete();
  // The completion is posted, not sent, so the dialog handles it on its own thread.
  if (!PostMessageW(static_cast<HWND>(dialog), kInstallDoneMessage, 0, 0)) TraceFailure(L"PostMessage 11032 failed.");
  return 0;
}

bool StartInstallWorker(HWND dialog) {
  qel::UniqueHandle thread(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, InstallWorker, dialog, 0, nullptr)));
  if (!thread) {
    TraceFailure(L"_beginthreadex failed.");
    return false;
  }
  return true;
}

void BringToFront(HWND window) {
  const DWORD ownThread = GetCurrentThreadId();
  HWND foreground = GetForegroundWindow();
  const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  // The input of this thread is attached to the foreground thread only when they differ. The
  // attachment lets SetForegroundWindow succeed and is undone at the end.
  const bool attached = foregroundThread && foregroundThread != ownThread &&
                        AttachThreadInput(ownThread, foregroundThread, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  // Making the window topmost and then not topmost raises it above other windows without leaving
  // it topmost.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  if (attached) AttachThreadInput(ownThread, foregroundThread, FALSE);
}

bool CompanionMarkerWanted(const std::wstring& moduleFileName) {
  return FileNameOf(moduleFileName).find(kCompanionMarker) != std::wstring::npos;
}

std::wstring CompanionConfigFolder(HWND owner) {
  wchar_t folder[MAX_PATH] = {};
  // The local application-data folder is tried first, then the roaming one, and then the temporary
  // folder. An empty string stops the marker from being written.
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE) &&
      !SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE)) {
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (length == 0 || length >= MAX_PATH) return L"";
  }
  if (!PathAppendW(folder, kCompanionFolder)) return L"";
  std::wstring path = folder;
  // The trailing backslash lets the caller append "Config.ini" directly.
  if (path.back() != L'\\') path += L'\\';
  if (!PathFileExistsW(path.c_str())) SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
  SHCreateDirectory(owner, path.c_str());
  return path;
}

void WriteCompanionMarkerIfWanted(HWND owner) {
  // The marker is written only when the installer's own file name contains "@ung".
  if (!CompanionMarkerWanted(OwnModulePath())) return;
  const std::wstring folder = CompanionConfigFolder(owner);
  if (folder.empty()) return;
  const std::wstring file = folder + L"Config.ini";
  if (!WritePrivateProfileStringW(L"VODoruzu", L"GuideNewbieIndex", L"5", file.c_str()))
    TraceFailure(L"WritePrivateProfileString failed.");
}

void LaunchInstalledApplication(const std::wstring& folder, const std::wstring& fileName,
                                const std::wstring& parameters, bool explorerLevel) {
  const std::wstring executable = folder + L"\\" + fileName;
  if (explorerLevel) {
    TraceLine(L"ProcessLauncherExplorerLevel~!\r\n");
    const UINT result = ProcessLauncherExplorerLevel(executable, parameters);
    if (result <= 31) TraceLine(L"ProcessLauncherExplorerLevel failed: %u\r\n", result);
    return;
  }
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, nullptr, executable.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  // ShellExecuteW reports success with values above 32; values of 32 or below are error codes.
  if (result <= 32) TraceLine(L"ShellExecute failed: %d\r\n", static_cast<int>(result));
}
