// Host functions: shortcuts and COM registration.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>
#include <shlwapi.h>
// After the shell headers, which it builds on.
#include <intshcut.h>

#include <string>
#include <vector>

#include "base/fileops.h"
#include "base/qelprocesstoolhelp.h"
#include "base/scoped.h"
#include "base/comref.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"
#include "qelscriptengine/hostfunctions.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

// Every server kind: in-process server and handler, local and remote server (23).
constexpr DWORD kClassContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

using qel::ApartmentScope;
using qel::ComRef;

using qel::PushBool;

// A failure message of its own format followed by the three location lines; the error line
// carries `error` (the HRESULT for COM calls).
void TraceFailed(const wchar_t* format, const std::wstring& text, DWORD error, const char* file, int line) {
  // The format takes one %s, filled with `text`; the error and the call site go to the location
  // lines that follow.
  TraceLine(format, text.c_str());
  TraceLocationAt(error, file, line);
}

// The HRESULT travels as the thread's last error, set just before the trace, the same way the
// registry functions hand a status to TraceFailure.
void TraceHResultFailure(const wchar_t* message, HRESULT hr, const char* file, int line) {
  SetLastError(static_cast<DWORD>(hr));
  TraceFailureAt(message, file, line);
}

// PathRemoveFileSpecW edits in place, so the path is copied into a zero-terminated buffer and read
// back up to its first zero: "C:\App\run.exe" gives "C:\App", and an empty path gives an empty
// one.
std::wstring WithoutLastComponent(const std::wstring& path) {
  std::vector<wchar_t> buffer(path.begin(), path.end());
  buffer.push_back(L'\0');
  PathRemoveFileSpecW(buffer.data());
  return buffer.data();
}

// An empty path counts as missing without asking the shell.
bool Exists(const std::wstring& path) { return !path.empty() && PathFileExistsW(path.c_str()); }

// Releases `object` (the shortcut's first interface) and saves through `file` to `link`.
template <typename T>
bool SaveShortcut(ComRef<T>& object, ComRef<IPersistFile>& file, const std::wstring& link) {
  // The object lives on through the reference `file` got from QueryInterface, so releasing the
  // first interface here does not end it before Save.
  object.reset();
  const HRESULT hr = file->Save(link.c_str(), TRUE);
  if (FAILED(hr)) {
    TraceFailed(L"Save %s failed!\r\n", link, static_cast<DWORD>(hr), __FILE__, __LINE__);
    return false;
  }
  TraceLine(L"Save Shortcut %s \r\n", link.c_str());
  return true;
}

// Builds an Internet shortcut in steps that must come in this order: create the object, set the
// URL, reach IPersistFile, save. Any failure is traced and answers false, with nothing written.
bool CreateInternetShortcut(const std::wstring& url, const std::wstring& link) {
  ComRef<IUniformResourceLocatorW> locator;
  HRESULT hr = CoCreateInstance(CLSID_InternetShortcut, nullptr, kClassContext, IID_IUniformResourceLocatorW,
                                locator.put());
  if (FAILED(hr)) {
    TraceHResultFailure(L"CoCreateInstance(CLSID_InternetShortcut) failed!", hr, __FILE__, __LINE__);
    return false;
  }
  // Flags 0: the URL is stored as given, with no protocol guessed.
  hr = locator->SetURL(url.c_str(), 0);
  if (FAILED(hr)) {
    TraceFailed(L"SetURL %s failed!\r\n", url, static_cast<DWORD>(hr), __FILE__, __LINE__);
    return false;
  }
  ComRef<IPersistFile> file;
  hr = locator->QueryInterface(IID_IPersistFile, file.put());
  if (FAILED(hr)) {
    TraceHResultFailure(L"QueryInterface IID_IPersistFile failed!", hr, __FILE__, __LINE__);
    return false;
  }
  return SaveShortcut(locator, file, link);
}

// `set` tells an argument left out from one given as empty text, so an empty string still reaches
// the setter.
struct LinkText {
  bool set = false;
  std::wstring text;
};

bool CreateShellLink(const std::wstring& target, const std::wstring& link, const LinkText& arguments,
                     const LinkText& description) {
  ComRef<IShellLinkW> shellLink;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, kClassContext, IID_IShellLinkW, shellLink.put());
  if (FAILED(hr)) {
    TraceHResultFailure(L"CoCreateInstance(CLSID_ShellLink) failed!", hr, __FILE__, __LINE__);
    return false;
  }
  if (arguments.set) {
    hr = shellLink->SetArguments(arguments.text.c_str());
    if (FAILED(hr)) {
      TraceFailed(L"SetArguments %s failed!\r\n", arguments.text, static_cast<DWORD>(hr), __FILE__, __LINE__);
      return false;
    }
  }
  if (description.set) {
    hr = shellLink->SetDescription(description.text.c_str());
    if (FAILED(hr)) {
      TraceFailed(L"SetDescription %s failed!\r\n", description.text, static_cast<DWORD>(hr), __FILE__, __LINE__);
      return false;
    }
  }
  // An empty target (none given, or too long once expanded) is no link to write.
  hr = target.empty() ? E_INVALIDARG : shellLink->SetPath(target.c_str());
  if (FAILED(hr)) {
    TraceFailed(L"SetPath %s failed!\r\n", target, static_cast<DWORD>(hr), __FILE__, __LINE__);
    return false;
  }
  // The working directory is the target's folder: a target of "C:\App\run.exe" runs in "C:\App".
  const std::wstring folder = WithoutLastComponent(target);
  hr = shellLink->SetWorkingDirectory(folder.c_str());
  if (FAILED(hr)) {
    TraceFailed(L"SetWorkingDirectory %s failed!\r\n", folder, static_cast<DWORD>(hr), __FILE__, __LINE__);
    return false;
  }
  ComRef<IPersistFile> file;
  hr = shellLink->QueryInterface(IID_IPersistFile, file.put());
  if (FAILED(hr)) {
    TraceHResultFailure(L"QueryInterface IID_IPersistFile failed!", hr, __FILE__, __LINE__);
    return false;
  }
  return SaveShortcut(shellLink, file, link);
}

}  // namespace

// The argument count is taken before any argument is read. The link path is expanded at once, but
// the target only on the shell-link path, so a URL is tested and stored unexpanded.
int Lua_CreateShortcut(lua_State* L) {
  const int argumentCount = lua_gettop(L);
  // Held for the whole call; the COM objects live only inside the helpers, which return before
  // this scope ends.
  ApartmentScope com(ApartmentScope::kCom);
  const std::wstring target = qel::ArgString(L, 1);
  const std::wstring link = qel::ArgPath(L, 2);
  const std::wstring linkFolder = WithoutLastComponent(link);
  // A missing link folder is created first. The result is not checked; a folder that is still
  // missing shows up as a failed Save.
  if (!linkFolder.empty() && !Exists(linkFolder)) CreateDirectoryTree(linkFolder);
  if (PathIsURLW(target.c_str())) return PushBool(L, CreateInternetShortcut(target, link));
  // Arguments and description are set only by calls that pass four or more arguments.
  LinkText arguments, description;
  if (argumentCount >= 4) {
    // An explicit nil leaves the text unset; any other non-string, non-number value reads as ""
    // and is set.
    if (!lua_isnil(L, 3)) arguments = {true, qel::ArgString(L, 3)};
    if (!lua_isnil(L, 4)) description = {true, qel::ArgString(L, 4)};
  }
  return PushBool(L, CreateShellLink(qel::ExpandEnvPath(target), link, arguments, description));
}

// Loads the library and calls DllRegisterServer when the second argument is true,
// DllUnregisterServer otherwise. Answers true only for a succeeding HRESULT; a missing file,
// failed load or absent entry point answers false.
int Lua_RegSvr32(lua_State* L) {
  // Declared before the OLE scope, so the library is freed only after OLE has been shut down.
  qel::UniqueModule library;
  ApartmentScope ole(ApartmentScope::kOle);
  const std::wstring path = qel::ArgPath(L, 1);
  const bool doRegister = qel::ArgBool(L, 2);
  if (!Exists(path)) {
    qel::TraceMissing(L"Lua_RegSvr32", path);
    return PushBool(L, false);
  }
  library.reset(LoadLibraryW(path.c_str()));
  if (!library) {
    // Read before tracing, which could overwrite the thread's last error.
    const DWORD error = GetLastError();
    TraceLine(L"Fun:%s, Description: LoadLibrary %s Failed!\r\n", L"Lua_RegSvr32", path.c_str());
    TraceLocation(error);
    return PushBool(L, false);
  }
  using EntryPoint = HRESULT(STDAPICALLTYPE*)();
  const auto entry = reinterpret_cast<EntryPoint>(
      GetProcAddress(library.get(), doRegister ? "DllRegisterServer" : "DllUnregisterServer"));
  if (!entry) return PushBool(L, false);
  return PushBool(L, SUCCEEDED(entry()));
}

// Starts regsvr32 hidden, with the second argument as unquoted switches and the path quoted: "/s"
// and C:\x\a.dll give regsvr32 /s "C:\x\a.dll". It does not wait, so true means only that the
// command started.
int Lua_RegistDll(lua_State* L) {
  ApartmentScope ole(ApartmentScope::kOle);
  const std::wstring path = qel::ArgPath(L, 1);
  if (!Exists(path)) {
    qel::TraceMissing(L"Lua_RegistDll", path);
    return PushBool(L, false);
  }
  const std::wstring command = L"regsvr32 " + qel::ArgString(L, 2) + L" \"" + path + L"\"";
  // WinExec takes narrow text, so the command goes through the ANSI code page; a return of 32 or
  // less is taken as failure.
  const UINT started = WinExec(qel::WideToAnsi(command).c_str(), SW_HIDE);
  if (started <= 32) {
    TraceLine(L"reg failed!!! %d", static_cast<int>(GetLastError()));
    return PushBool(L, false);
  }
  return PushBool(L, true);
}
