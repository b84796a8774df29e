// Uninstall.exe: removes QumoZaVo by running the uninstall scripts written at install time.
//
// Started from the install folder, it copies itself into a fresh folder under %TEMP%, starts the
// copy with the install folder as "/InstallFolder=..." and ends, so that nothing it runs from
// keeps the install folder in use. The copy reads "Uninst.dar0" (the product configuration) and
// "Uninst.dar1" (the uninstall script) from the install folder, runs both in one script engine,
// and calls QELSE_BeforeInit, QELSE_OnUninstall, QELSE_FeedBack and QELSE_AfterUnintall. The copy
// and its folder are removed at the next restart. Exit code 0 on every path.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include <lua.hpp>

#include "base/dllsearch.h"
#include "base/fileops.h"
#include "base/qmbaselog.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/qelscriptengine.h"
#include "uninstallargs.h"

namespace {

// OwnCopyFolder recognises copies by this prefix, so it has to match what RunFromTemporaryCopy
// creates.
constexpr wchar_t kCopyFolderPrefix[] = L"QMZaVoUninst.";
constexpr wchar_t kCopyName[] = L"Uninstall.exe";
constexpr wchar_t kDefaultProductName[] = L"QumoZaVo";
constexpr size_t kMaxScriptBytes = 16u * 1024u * 1024u;
// Called in this order once Uninst.dar1 has run. The names must match the script's functions
// exactly as spelled here.
constexpr const char* kEvents[] = {"QELSE_BeforeInit", "QELSE_OnUninstall", "QELSE_FeedBack", "QELSE_AfterUnintall"};

// Doubles the buffer from MAX_PATH until the path fits. A result as long as the buffer means the
// path was cut, so the loop tries again. Returns empty on failure.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring ParentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  // A temp path longer than MAX_PATH is rejected. Trailing backslashes are removed so that callers
  // add exactly one separator.
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring folder(buffer, length);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring LongPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD length = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 2);
  // When expansion fails, the path is returned as it came, so the comparison still runs.
  return (length == 0 || length >= MAX_PATH * 2) ? path : std::wstring(buffer, length);
}

// The folder of the running copy when it is one this program made under %TEMP%; else empty.
std::wstring OwnCopyFolder() {
  const std::wstring folder = ParentFolder(ModulePath());
  const std::wstring temp = TempFolder();
  if (folder.empty() || temp.empty()) return {};
  const std::wstring parent = ParentFolder(folder);
  const std::wstring name = folder.substr(parent.size() + 1);
  // Both sides are expanded to long names, so a short 8.3 form on one side still matches, and the
  // comparison ignores case.
  if (_wcsicmp(LongPath(parent).c_str(), LongPath(temp).c_str()) != 0) return {};
  if (_wcsnicmp(name.c_str(), kCopyFolderPrefix, wcslen(kCopyFolderPrefix)) != 0) return {};
  return folder;
}

// Deletes what can go now from the copy's folder and leaves the rest, the running program and the
// folder itself to the next restart. Never shows anything.
void ScheduleCopyRemoval() {
  // Nothing is deleted unless the running program sits in a copy folder of its own, so running
  // from the install folder never deletes there.
  const std::wstring folder = OwnCopyFolder();
  if (folder.empty()) {
    TraceLine(L"Uninstall: not a temporary copy, nothing to remove\r\n");
    return;
  }
  WIN32_FIND_DATAW found{};
  qel::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (find) {
    do {
      // Only files directly in the folder are handled.
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      const std::wstring path = folder + L"\\" + found.cFileName;
      if (DeleteFileW(path.c_str())) continue;
      // The running program cannot be deleted now, so it is queued for the next restart. Queuing
      // needs administrator rights, and a failure is only traced.
      if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        TraceFailure(L"Uninstall: cannot schedule a file of the copy for removal\r\n");
      }
    } while (FindNextFileW(find.get(), &found));
  }
  // The folder is queued after its files, so its removal comes after theirs at restart.
  if (!MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    TraceFailure(L"Uninstall: cannot schedule the copy's folder for removal\r\n");
    return;
  }
  TraceLine(L"Uninstall: %s goes at the next restart\r\n", folder.c_str());
}

// The end of the copy's run: removal is scheduled, then the process exits with code 0 and no
// return.
[[noreturn]] void Finish() {
  ScheduleCopyRemoval();
  ExitProcess(0);
}

// Installed as the script engine's error reporter, so a script error still schedules removal of
// the copy before the engine shows its error.
void ReportScriptError(const std::wstring& text) {
  ScheduleCopyRemoval();
  QELScriptEngine::ShowErrorBoxAndExit(text);
}

// Copies the program into a new folder under %TEMP% and starts the copy there. False when the
// copy could not be made or started (the caller then works from where it is).
bool RunFromTemporaryCopy(const std::wstring& installFolder, const qel::UninstallArgs& args) {
  const std::wstring temp = TempFolder();
  if (temp.empty()) {
    TraceFailure(L"Uninstall: no temporary folder\r\n");
    return false;
  }
  std::wstring folder;
  // Worked example: pid 4242 at tick 1000 gives "QMZaVoUninst.4242.1000", and the next attempt
  // uses ".1001". Up to 100 names are tried on collisions. Any other error stops the loop at once.
  for (unsigned attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
    const std::wstring candidate = temp + L"\\" + kCopyFolderPrefix + std::to_wstring(GetCurrentProcessId()) + L"." +
                                   std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) folder = candidate;
    else if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (folder.empty()) {
    TraceFailure(L"Uninstall: cannot create the copy's folder\r\n");
    return false;
  }
  const std::wstring copy = folder + L"\\" + kCopyName;
  // Fail-if-exists keeps an existing file from being overwritten.
  if (!CopyFileW(ModulePath().c_str(), copy.c_str(), TRUE)) {
    TraceFailure(L"Uninstall: cannot copy the uninstaller\r\n");
    RemoveDirectoryW(folder.c_str());
    return false;
  }
  // Each argument passed on is quoted on its own. /InstallFolder comes last, and it sends the copy
  // down Run's direct uninstall branch.
  std::wstring commandLine = qel::QuoteArgument(copy);
  for (const std::wstring& arg : args.passOn) commandLine += L" " + qel::QuoteArgument(arg);
  commandLine += L" " + qel::QuoteArgument(L"/InstallFolder=" + installFolder);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // No handles are inherited, and the copy's own folder is its working folder, so the install
  // folder is not held. The copy is not waited for.
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                      &process)) {
    TraceFailure(L"Uninstall: cannot start the copy\r\n");
    // Undoes the copy and its folder so nothing is left behind in %TEMP%.
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    return false;
  }
  qel::UniqueHandle processHandle(process.hProcess);
  qel::UniqueHandle threadHandle(process.hThread);
  TraceLine(L"Uninstall: started copy %s pid %lu\r\n", copy.c_str(), process.dwProcessId);
  return true;
}

bool ReadScriptFile(const std::wstring& path, std::string& bytes) {
  // A file that is too large and an empty file both end at the shared trace below. Both count as
  // damaged.
  switch (qel::ReadWholeFile(path, kMaxScriptBytes, bytes)) {
    case qel::ReadWholeFileResult::kCannotOpen:
      TraceFailure(L"Uninstall: cannot open an uninstall data file\r\n");
      return false;
    case qel::ReadWholeFileResult::kCannotRead:
      TraceFailure(L"Uninstall: cannot read an uninstall data file\r\n");
      return false;
    case qel::ReadWholeFileResult::kTooLarge:
      break;
    case qel::ReadWholeFileResult::kOk:
      if (!bytes.empty()) return true;
      break;
  }
  TraceLine(L"Uninstall: %s is empty or too large\r\n", path.c_str());
  return false;
}

// Compiles without running: a damaged file is found before anything has been done.
bool Compiles(lua_State* L, const std::string& bytes, const char* name) {
  // Leaves exactly one value on the stack, either the compiled chunk or the error message, and
  // lua_pop removes it in both cases.
  const int status = luaL_loadbufferx(L, bytes.data(), bytes.size(), name, nullptr);
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    TraceLine(L"Uninstall: %hs does not load: %s\r\n", name, qel::Utf8ToWide(message ? message : "").c_str());
  }
  lua_pop(L, 1);
  return status == LUA_OK;
}

void ReportBrokenData(const qel::UninstallArgs& args, const std::wstring& file) {
  TraceLine(L"Uninstall: uninstall data missing or damaged: %s\r\n", file.c_str());
  if (args.silent) return;
  const std::wstring text = L"卸载所需的文件缺失或已损坏：\r\n" + file +
                            L"\r\n\r\n卸载无法继续，没有删除任何文件。请重新安装本软件后再卸载。";
  MessageBoxW(nullptr, text.c_str(), L"QumoZaVo 卸载", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void OpenUninstallLog() {
  const std::wstring temp = TempFolder();
  // The log goes to %TEMP%. It opens only after both files were read, so missing data writes no
  // log.
  if (!temp.empty()) CQMBaseLog::Instance().InitLogger(qel::WideToAnsi(temp + L"\\QMZaVoUninstall.log").c_str());
}

void Uninstall(const std::wstring& installFolder, const qel::UninstallArgs& args) {
  TraceLine(L"Uninstall: install folder %s\r\n", installFolder.c_str());
  // When running as the copy, this is the copy's folder.
  SetCurrentDirectoryW(ParentFolder(ModulePath()).c_str());  // never hold the install folder

  // Both files are read before anything runs, and both must load.
  struct ScriptFile {
    const wchar_t* name;
    const char* chunkName;
    std::string bytes;
  } files[] = {{L"Uninst.dar0", "Uninst.dar0", {}}, {L"Uninst.dar1", "Uninst.dar1", {}}};
  for (ScriptFile& file : files) {
    const std::wstring path = installFolder + L"\\" + file.name;
    // A file that cannot be used stops everything before COM, the log or the engine start.
    if (!ReadScriptFile(path, file.bytes)) return ReportBrokenData(args, path);
  }

  OpenUninstallLog();
  const HRESULT com = CoInitialize(nullptr);
  // CoUninitialize runs only when CoInitialize succeeded. S_FALSE counts as success and also needs
  // a matching call.
  qel::ScopeGuard comGuard([com] { if (SUCCEEDED(com)) CoUninitialize(); });
  QELScriptEngine::SetErrorReporter(&ReportScriptError);
  QELScriptEngine& engine = QELScriptEngine::Instance();
  // Both files are compiled before either runs, so a damaged Uninst.dar1 stops the run before any
  // code in Uninst.dar0 executes.
  for (const ScriptFile& file : files) {
    if (!Compiles(engine.State(), file.bytes, file.chunkName)) {
      return ReportBrokenData(args, installFolder + L"\\" + file.name);
    }
  }
  // Uninst.dar0 runs first, so globals it sets, such as global_product_name, can be read below.
  if (!engine.RunScriptBuffer(files[0].bytes.data(), files[0].bytes.size(), files[0].chunkName)) {
    return ReportBrokenData(args, installFolder + L"\\" + files[0].name);
  }

  // Silent mode asks nothing and uses only the command-line values. A clear-data flag from the
  // command line skips the data question.
  bool clearUserData = args.clearUserData;
  if (!args.silent) {
    std::wstring product = engine.GetGlobalString("global_product_name");
    if (product.empty()) product = kDefaultProductName;
    const std::wstring caption = product + L" 卸载";
    const std::wstring question = L"确定要从此电脑上卸载 " + product + L" 吗？";
    // Any answer other than Yes, including closing the box, ends the run with nothing done.
    if (MessageBoxW(nullptr, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) !=
        IDYES) {
      TraceLine(L"Uninstall: declined by the user\r\n");
      return;
    }
    if (!clearUserData) {
      const wchar_t* dataQuestion = L"是否同时删除您的待办数据？\r\n\r\n选择“否”将保留这些数据，重新安装后仍可使用。";
      // MB_DEFBUTTON2 makes No the default, so Enter keeps the user's data.
      clearUserData = MessageBoxW(nullptr, dataQuestion, caption.c_str(),
                                  MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
    }
  }

  // Set after Uninst.dar0 and before Uninst.dar1, so the script's top-level code and the events
  // see them. The feedback fields are set only when the command line gives them.
  engine.SetGlobalString("global_install_path", installFolder);
  engine.SetGlobalBool("ClearUserData", clearUserData);
  engine.SetGlobalBool("ChkUserSetting", args.keepUserFolders);
  if (args.reasonId) engine.SetGlobalString("ReasonID", *args.reasonId);
  if (args.contact) engine.SetGlobalString("tbContact", *args.contact);
  if (args.suggest) engine.SetGlobalString("tbSuggest", *args.suggest);

  if (!engine.RunScriptBuffer(files[1].bytes.data(), files[1].bytes.size(), files[1].chunkName)) {
    return ReportBrokenData(args, installFolder + L"\\" + files[1].name);
  }
  for (const char* event : kEvents) {
    TraceLine(L"Uninstall: %hs\r\n", event);
    engine.CallScriptEvent(event);
  }
  TraceLine(L"Uninstall: done\r\n");
}

int Run() {
  int argc = 0;
  // argv[0] is skipped. A null argv gives an empty list.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> list;
  for (int i = 1; argv && i < argc; ++i) list.emplace_back(argv[i]);
  if (argv) LocalFree(argv);
  const qel::UninstallArgs args = qel::ParseUninstallArgs(list);

  // Without /InstallFolder this is the original launch, and the program's own folder is the
  // install folder. If no copy can be started, the uninstall runs in place and returns without
  // Finish, so nothing is scheduled for removal.
  if (!args.installFolder) {
    const std::wstring installFolder = ParentFolder(ModulePath());
    if (RunFromTemporaryCopy(installFolder, args)) return 0;
    TraceLine(L"Uninstall: working from the install folder\r\n");
    Uninstall(installFolder, args);
    return 0;
  }
  std::wstring installFolder = *args.installFolder;
  // Trailing separators are removed, but a length over 3 keeps a root such as "C:\" intact. Worked
  // example: "D:\App\\" becomes "D:\App".
  while (installFolder.size() > 3 && (installFolder.back() == L'\\' || installFolder.back() == L'/')) {
    installFolder.pop_back();
  }
  Uninstall(installFolder, args);
  // Every way out of Uninstall on the copy, declining included, reaches Finish.
  Finish();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Runs before anything else, so every DLL loaded later is found under the restricted search
  // path.
  RestrictDllSearchPath();
  try {
    return Run();
  } catch (const QELScriptEngine::CreateError&) {
    TraceLine(L"Uninstall: the script engine could not be created\r\n");
  } catch (...) {
    TraceLine(L"Uninstall: unexpected exception\r\n");
  }
  return 0;
}
