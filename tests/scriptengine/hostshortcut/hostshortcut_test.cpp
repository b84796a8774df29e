// Shortcuts read back through the shell's own link object, COM registration in process and through
// regsvr32, and the COM/OLE initialisation of the calling thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include <lua.hpp>

#include "base/strconv.h"
#include "enginerun.h"
#include "luarun.h"
#include "testutil.h"

namespace {

using qeltest::LuaString;
using qeltest::RunLua;
using qeltest::Traced;
using qeltest::FileExists;
using qeltest::TempFolder;

// Builds the expected trace text, since traces are compared as UTF-8 while paths are held as wide
// strings.
std::string U8(const std::wstring& text) { return qel::WideToUtf8(text); }

// loaded becomes true only when the link object was created, gave IPersistFile and loaded the
// file; otherwise the four strings stay empty.
struct LinkInfo {
  bool loaded = false;
  std::wstring path, arguments, workingDirectory, description;
};

// Reads the .lnk back through the shell's own ShellLink object, so the checks see what the
// platform sees rather than the file's bytes.
LinkInfo ReadLink(const std::wstring& file) {
  LinkInfo info;
  const HRESULT init = CoInitialize(nullptr);
  {
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    // The && chain stops at the first failing step; any interface already obtained is still
    // released after the block.
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      wchar_t buffer[1024] = {};
      info.loaded = true;
      // SLGP_RAWPATH returns the stored path without expanding environment variables, which the
      // unexpanded-target test relies on.
      link->GetPath(buffer, 1024, nullptr, SLGP_RAWPATH);
      info.path = buffer;
      // The buffer is cleared before each getter so that a getter which writes nothing leaves an
      // empty string instead of the previous field.
      buffer[0] = 0;
      link->GetArguments(buffer, 1024);
      info.arguments = buffer;
      buffer[0] = 0;
      link->GetWorkingDirectory(buffer, 1024);
      info.workingDirectory = buffer;
      buffer[0] = 0;
      link->GetDescription(buffer, 1024);
      info.description = buffer;
    }
    if (persist) persist->Release();
    if (link) link->Release();
  }
  // S_FALSE from an already initialised thread also counts as success and needs its own
  // CoUninitialize, so the calls stay balanced either way.
  if (SUCCEEDED(init)) CoUninitialize();
  return info;
}

// Each test gets a fresh temp folder holding app\QMZaVo.exe, a two-byte file starting with MZ,
// used as the shortcut target.
class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateDirectoryW((temp / L"app").c_str(), nullptr);
    qeltest::WriteFileBytes(app, "MZ");
  }
  // Members initialise in declaration order, so temp exists before app is built from its path.
  TempFolder temp{L"hf_links"};
  std::wstring app = temp / L"app\\QMZaVo.exe";
};

TEST_F(Shortcuts, AFourArgumentCallWritesTheLinkIntoANewFolder) {
  // The link is named through an environment variable, as the install script does.
  const std::wstring folderName = temp.Path().substr(temp.Path().find_last_of(L'\\') + 1);
  const std::wstring linkEnv = L"%TEMP%\\" + folderName + L"\\Programs\\QMZaVo\\QMZaVo.lnk";
  const std::wstring link = temp / L"Programs\\QMZaVo\\QMZaVo.lnk";
  auto run = RunLua("assert(Lua_CreateShortcut(" + LuaString(app) + ", " + LuaString(linkEnv) + ", '/menu', nil) == true)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  // The trace shows the expanded path, not the %TEMP% form passed by the script.
  EXPECT_TRUE(Traced(run, "Save Shortcut " + U8(link) + " ")) << run.Joined();
  const LinkInfo info = ReadLink(link);
  ASSERT_TRUE(info.loaded);
  EXPECT_EQ(info.path, app);
  EXPECT_EQ(info.arguments, L"/menu");
  // The working directory is the target's own folder, temp\app here.
  EXPECT_EQ(info.workingDirectory, temp / L"app");
  EXPECT_EQ(info.description, L"");
}

// Two or three arguments set neither arguments nor description. From four on, the third and fourth
// are used, with nil counting as empty, and a fifth is ignored.
TEST_F(Shortcuts, ArgumentsAndDescriptionFollowTheNumberOfArguments) {
  struct Case {
    const char* extra;  // Lua text after the target and link
    const wchar_t* arguments;
    const wchar_t* description;
  } cases[] = {
      {"", L"", L""},
      {", '/menu'", L"", L""},  // three arguments set neither
      {", '/menu', 'QumoZaVo'", L"/menu", L"QumoZaVo"},
      {", '', nil", L"", L""},
      {", nil, 'only a description'", L"", L"only a description"},
      {", '/a \"b c\"', 'd', 'ignored'", L"/a \"b c\"", L"d"},
  };
  // Each case writes its own caseN.lnk, so a file left by one case cannot satisfy another case's
  // checks.
  int i = 0;
  for (const auto& c : cases) {
    const std::wstring link = temp / (L"case" + std::to_wstring(i++) + L".lnk");
    auto run = RunLua("assert(Lua_CreateShortcut(" + LuaString(app) + ", " + LuaString(link) + c.extra + ") == true)\n");
    ASSERT_TRUE(run.completed) << c.extra << "\n" << run.Joined();
    const LinkInfo info = ReadLink(link);
    ASSERT_TRUE(info.loaded) << c.extra;
    EXPECT_EQ(info.path, app) << c.extra;
    EXPECT_EQ(info.arguments, c.arguments) << c.extra;
    EXPECT_EQ(info.description, c.description) << c.extra;
  }
}

TEST_F(Shortcuts, TheTargetIsExpandedNeedNotExistAndAnExistingLinkIsReplaced) {
  const std::wstring link = temp / L"replace.lnk";
  const std::wstring missing = temp / L"not\\there\\App.exe";
  // One script writes replace.lnk with /one, overwrites it with the unset-variable target and
  // /two, then links to a target whose folders do not exist.
  auto run = RunLua("assert(Lua_CreateShortcut(" + LuaString(app) + ", " + LuaString(link) + ", '/one', nil) == true)\n"
                       "Lua_Logout('MARK')\n"
                       "assert(Lua_CreateShortcut('%QEL_HF_TARGET%', " + LuaString(link) + ", '/two', nil) == true)\n"
                       "assert(Lua_CreateShortcut(" + LuaString(missing) + ", " + LuaString(temp / L"missing.lnk") + ") == true)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  // %QEL_HF_TARGET% is not set: the target stays as written (the link object may make it absolute).
  LinkInfo info = ReadLink(link);
  ASSERT_TRUE(info.loaded);
  EXPECT_EQ(info.arguments, L"/two");
  const std::wstring unexpanded = L"%QEL_HF_TARGET%";
  // This is an ends-with check; the size test comes first so that the offset given to compare
  // cannot underflow.
  EXPECT_TRUE(info.path.size() >= unexpanded.size() &&
              info.path.compare(info.path.size() - unexpanded.size(), unexpanded.size(), unexpanded) == 0)
      << U8(info.path);
  info = ReadLink(temp / L"missing.lnk");
  ASSERT_TRUE(info.loaded);
  EXPECT_EQ(info.path, missing);
  // Even for a missing target, the working directory is taken from the target's folder.
  EXPECT_EQ(info.workingDirectory, temp / L"not\\there");

  // Set in this process before RunLua so the runner inherits it, and cleared right after so later
  // scripts see it unset again.
  SetEnvironmentVariableW(L"QEL_HF_TARGET", app.c_str());
  run = RunLua("assert(Lua_CreateShortcut('%QEL_HF_TARGET%', " + LuaString(link) + ", '/three', nil) == true)\n");
  SetEnvironmentVariableW(L"QEL_HF_TARGET", nullptr);
  ASSERT_TRUE(run.completed) << run.Joined();
  info = ReadLink(link);
  EXPECT_EQ(info.path, app);
  EXPECT_EQ(info.arguments, L"/three");
  EXPECT_EQ(info.workingDirectory, temp / L"app");
}

// A URL target gives an INI-style file with the address under [InternetShortcut]. Arguments and
// description are dropped, which the search for /menu confirms.
TEST_F(Shortcuts, AUrlTargetWritesAnInternetShortcut) {
  const std::wstring link = temp / L"web\\Help.url";
  auto run = RunLua("assert(Lua_CreateShortcut('http://127.0.0.1:8080/help?a=1', " + LuaString(link) +
                       ", '/menu', 'ignored') == true)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  wchar_t url[512] = {};
  GetPrivateProfileStringW(L"InternetShortcut", L"URL", L"", url, 512, link.c_str());
  EXPECT_STREQ(url, L"http://127.0.0.1:8080/help?a=1") << qeltest::ReadFileBytes(link);
  EXPECT_EQ(qeltest::ReadFileBytes(link).find("/menu"), std::string::npos);
  EXPECT_TRUE(Traced(run, "Save Shortcut " + U8(link) + " ")) << run.Joined();
}

// Covers a link whose folder is a file, an empty target, no arguments and table arguments; each
// call returns false instead of raising an error.
TEST_F(Shortcuts, FailuresAreTracedAndLeaveNoFile) {
  qeltest::WriteFileBytes(temp / L"afile", "x");
  const std::wstring badLink = temp / L"afile\\x.lnk";  // its folder is a file
  auto run = RunLua("assert(Lua_CreateShortcut(" + LuaString(app) + ", " + LuaString(badLink) + ", '', nil) == false)\n"
                       "assert(Lua_CreateShortcut('', " + LuaString(temp / L"empty.lnk") + ") == false)\n"
                       "assert(Lua_CreateShortcut() == false)\n"
                       "assert(Lua_CreateShortcut({}, {}, {}, {}) == false)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  // The save failure line must exist before the three offsets after it are read. Those lines carry
  // file, line and error, each with a doubled xm prefix.
  const int save = qeltest::TraceIndex(run, "Save " + U8(badLink) + " failed!");
  ASSERT_GE(save, 0) << run.Joined();
  EXPECT_EQ(run.lines[save + 1].rfind("xm xm file:", 0), 0u) << run.Joined();
  EXPECT_EQ(run.lines[save + 2].rfind("xm xm line:", 0), 0u);
  EXPECT_EQ(run.lines[save + 3].rfind("xm xm err:", 0), 0u);
  // The empty target is traced as SetPath with an empty name, hence the two spaces.
  EXPECT_TRUE(Traced(run, "SetPath  failed!")) << run.Joined();
  EXPECT_FALSE(FileExists(temp / L"empty.lnk"));
}

// ---------------------------------------------------------------- COM registration

const std::wstring& TestDll() {
  // Built once on first use and shared by the registration and apartment tests in this file.
  static const std::wstring path = qeltest::BuildPath(L"tests/scriptengine/hostshortcut/qelregtest.dll");
  return path;
}

// Sets QEL_REGTEST_MARKER for the processes started while it lives.
class Marker {
 public:
  // Only this process's environment changes, so only processes started while the Marker lives
  // inherit the variable; the destructor removes it again.
  explicit Marker(const TempFolder& temp) : path_(temp / L"marker.txt") {
    SetEnvironmentVariableW(L"QEL_REGTEST_MARKER", path_.c_str());
  }
  ~Marker() { SetEnvironmentVariableW(L"QEL_REGTEST_MARKER", nullptr); }
  std::string Read() const { return qeltest::ReadFileBytes(path_); }
  // Waits until the marker holds `text`.
  bool WaitFor(const std::string& text, DWORD timeoutMs) const {
    // Re-reads the whole file every 100 ms until the text appears in it or the deadline passes.
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
      if (Read().find(text) != std::string::npos) return true;
      Sleep(100);
    }
    return false;
  }

 private:
  std::wstring path_;
};

// Lua_RegSvr32 loads the library in the runner process. S_FALSE from DllRegisterServer counts as
// true, and E_FAIL from DllUnregisterServer as false. Calling with no flag unregisters.
TEST(RegSvr32, TheEntryPointsRunInProcessUnderOle) {
  TempFolder temp(L"hf_regsvr");
  Marker marker(temp);
  qeltest::WriteFileBytes(temp / L"bad.dll", "not a library");
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::wstring kernel = std::wstring(system) + L"\\kernel32.dll";
  auto run = RunLua(
      "assert(Lua_RegSvr32(" + LuaString(TestDll()) + ", true) == true, 'S_FALSE counts as success')\n"
      "assert(Lua_RegSvr32(" + LuaString(TestDll()) + ", false) == false, 'E_FAIL')\n"
      "assert(Lua_RegSvr32(" + LuaString(TestDll()) + ") == false, 'no flag unregisters')\n"
      "Lua_Logout('MARK')\n"
      "assert(Lua_RegSvr32(" + LuaString(kernel) + ", true) == false, 'no entry point')\n"
      "Lua_Logout('MARK2')\n"
      "assert(Lua_RegSvr32(" + LuaString(temp / L"bad.dll") + ", true) == false)\n"
      "assert(Lua_RegSvr32(" + LuaString(temp / L"missing.dll") + ", true) == false)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  // Three lines only: kernel32 has no entry point, and bad.dll and missing.dll never reach one.
  // Every entry that ran found OLE already initialised on its thread.
  EXPECT_EQ(marker.Read(), "register ole\nunregister ole\nunregister ole\n");
  // MARK2 right after MARK proves that the call on kernel32, which exports no DllRegisterServer,
  // traced nothing.
  EXPECT_EQ(qeltest::TraceIndex(run, "MARK") + 1, qeltest::TraceIndex(run, "MARK2")) << "no entry point: no trace";
  // A file that is not a library fails at LoadLibrary with the multi-line error trace. A missing
  // file is refused earlier with a one-line existence message.
  const int load = qeltest::TraceIndex(run, "Fun:Lua_RegSvr32, Description: LoadLibrary " + U8(temp / L"bad.dll") + " Failed!");
  ASSERT_GE(load, 0) << run.Joined();
  EXPECT_EQ(run.lines[load + 1].rfind("xm xm file:", 0), 0u);
  EXPECT_EQ(run.lines[load + 3].rfind("xm xm err:", 0), 0u);
  EXPECT_TRUE(Traced(run, "Fun:Lua_RegSvr32, Description:" + U8(temp / L"missing.dll") + " it's not exists!"))
      << run.Joined();
}

// Lua_RegistDll only starts regsvr32 and returns true, so the library's effect is awaited through
// the marker. Even the failing /u call returns true.
TEST(RegistDll, StartsRegsvr32AndReturnsBeforeItFinishes) {
  TempFolder temp(L"hf_regist");
  Marker marker(temp);
  auto run = RunLua("assert(Lua_RegistDll(" + LuaString(TestDll()) + ", '/s') == true)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(marker.WaitFor("register", 30000)) << "regsvr32 did not call the library";
  run = RunLua("assert(Lua_RegistDll(" + LuaString(TestDll()) + ", '/u /s') == true, 'a failing unregistration')\n"
                  "assert(Lua_RegistDll(" + LuaString(temp / L"missing.dll") + ", '/s') == false)\n");
  ASSERT_TRUE(run.completed) << run.Joined();
  EXPECT_TRUE(marker.WaitFor("unregister", 30000)) << marker.Read();
  EXPECT_TRUE(Traced(run, "Fun:Lua_RegistDll, Description:" + U8(temp / L"missing.dll") + " it's not exists!"))
      << run.Joined();
}

// ---------------------------------------------------------------- apartment balance (in process)

// Every way through the COM functions leaves the calling thread without an apartment: a
// multithreaded initialisation afterwards succeeds with S_OK.
TEST(Apartments, EveryPathUninitialisesWhatItInitialised) {
  TempFolder temp(L"hf_apartments");
  qeltest::WriteFileBytes(temp / L"bad.dll", "not a library");
  qeltest::WriteFileBytes(temp / L"afile", "x");
  // Each call runs inside this test process through RunLuaHere, so the thread checked below is the
  // one the COM functions used.
  const std::string calls[] = {
      "Lua_RegSvr32(" + LuaString(temp / L"missing.dll") + ", true)",
      "Lua_RegSvr32(" + LuaString(temp / L"bad.dll") + ", true)",
      "Lua_RegSvr32(" + LuaString(TestDll()) + ", true)",
      "Lua_RegSvr32(" + LuaString(TestDll()) + ", false)",
      "Lua_RegistDll(" + LuaString(temp / L"missing.dll") + ", '/s')",
      "Lua_CreateShortcut(" + LuaString(TestDll()) + ", " + LuaString(temp / L"ok.lnk") + ")",
      "Lua_CreateShortcut(" + LuaString(TestDll()) + ", " + LuaString(temp / L"afile\\bad.lnk") + ")",
      "Lua_CreateShortcut('http://127.0.0.1/', " + LuaString(temp / L"ok.url") + ")",
  };
  for (const std::string& call : calls) {
    qeltest::RunLuaHere("local r = " + call, "apartments");
    // S_OK shows nothing was left behind. S_FALSE would mean a multithreaded apartment stayed
    // open, and RPC_E_CHANGED_MODE a single-threaded one.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(hr, S_OK) << call;
    // Undoes this check's own initialisation, for both S_OK and S_FALSE.
    if (SUCCEEDED(hr)) CoUninitialize();
    // A leaked single-threaded apartment is closed, so that the next call starts clean.
    if (hr == RPC_E_CHANGED_MODE) CoUninitialize();
  }
}

}  // namespace
