// Libraries planted beside the installer and the script runner (as in a downloads folder) are
// never loaded: the programs import only the system's known DLLs at start and load every other
// system library after the DLL search has been restricted to the system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "base/strconv.h"
#include "debugcapture.h"
#include "testutil.h"

namespace {

// Names holding a dot are used as file names as they stand, and the others get ".dll" appended,
// both when planting and when checking for marks.
const wchar_t* const kPlantedNames[] = {
    L"gdiplus", L"shcore", L"version", L"oleaut32", L"shell32", L"shlwapi", L"ole32", L"combase",
    L"uxtheme", L"comctl32", L"psapi", L"propsys", L"windows.storage", L"profapi", L"msctf", L"imm32",
    L"winmm", L"dwmapi", L"cryptbase", L"bcrypt", L"secur32", L"userenv", L"wintrust", L"crypt32",
    L"iertutil", L"urlmon", L"wininet", L"setupapi", L"cfgmgr32", L"comdlg32", L"winspool.drv", L"rpcrt4",
};

class PlantedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same marker library is copied under every planted name into the temporary folder.
    const std::wstring marker = qeltest::BuildPath(L"tests/installer/qelmarker.dll");
    for (const wchar_t* name : kPlantedNames) {
      const std::wstring file = folder / (std::wstring(name) + (wcschr(name, L'.') ? L"" : L".dll"));
      ASSERT_TRUE(CopyFileW(marker.c_str(), file.c_str(), FALSE)) << qel::WideToUtf8(file);
    }
    // Both programs are copied into the same folder, so the planted libraries sit in their
    // application directory, the first place a default DLL search looks.
    for (const wchar_t* program : {L"installer/QMZaVoSetup.exe", L"scriptrunner/qelscript.exe"}) {
      const std::wstring source = qeltest::BuildPath(program);
      const std::wstring target = folder / std::wstring(wcsrchr(program, L'/') + 1);
      ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << qel::WideToUtf8(target);
    }
  }
  // The names of the planted libraries that were loaded.
  std::string Loaded() {
    // A planted copy counts as loaded when a file named after it with ".loaded" appended exists in
    // the folder. Found names are joined with trailing spaces, so an empty string means none was
    // loaded.
    std::string loaded;
    for (const wchar_t* name : kPlantedNames) {
      const std::wstring mark = folder / (std::wstring(name) + (wcschr(name, L'.') ? L"" : L".dll") + L".loaded");
      if (qeltest::FileExists(mark)) loaded += qel::WideToUtf8(name) + " ";
    }
    return loaded;
  }
  qeltest::TempFolder folder{L"planted"};
};

TEST_F(PlantedLibraries, ASilentInstallLoadsNoneOfThem) {
  // The silent run starts under a debugger with the planted folder as working directory, so a
  // search through the current folder would also find the planted copies.
  auto r = qeltest::RunUnderDebugger(qeltest::Quote(folder / L"QMZaVoSetup.exe") + L" /InstallSlience true", 60000, {},
                                     folder.Path().c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(Loaded(), "");
}

TEST_F(PlantedLibraries, AScriptUsingShellCOMAndRegistryFunctionsLoadsNoneOfThem) {
  // The test needs both exit code 0 and the printed marker, so the script must get past every
  // assert that calls a shell, COM or registry function.
  ASSERT_TRUE(qeltest::WriteFileBytes(folder / L"uses.lua",
                                      "assert(Lua_PathFileExists(Lua_ExpandEnv('%TEMP%')))\n"
                                      "assert(Lua_GetTempPath() ~= '')\n"
                                      "assert(#Lua_GetCommandLineArgv() >= 2)\n"
                                      "assert(Lua_RegVarByCSIDL('QEL_DESKTOP', 16))\n"
                                      "assert(Lua_CreateShortcut(arg[0], Lua_ExpandEnv('%TEMP%') .. '\\\\qel_planted.lnk'))\n"
                                      "os.remove(Lua_ExpandEnv('%TEMP%') .. '\\\\qel_planted.lnk')\n"
                                      "print('USES DONE')\n"));
  std::string output;
  const int code = qeltest::RunProcess(qeltest::Quote(folder / L"qelscript.exe") + L" " + qeltest::Quote(folder / L"uses.lua"),
                                       60000, &output);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("USES DONE"), std::string::npos) << output;
  EXPECT_EQ(Loaded(), "");
}

TEST_F(PlantedLibraries, AStartOfEachProgramLoadsNoneOfThem) {
  std::string output;
  // Its exit code is ignored; only the libraries it loads on the way matter.
  qeltest::RunProcess(qeltest::Quote(folder / L"qelscript.exe"), 60000, &output);  // usage: nothing to run
  // The interactive run shows the dialog: once it has painted its images, close it.
  std::thread closer;
  // The callback gets the started process id and starts a thread to close the dialog, because the
  // interactive run otherwise waits for the user.
  auto r = qeltest::RunUnderDebugger(
      qeltest::Quote(folder / L"QMZaVoSetup.exe"), 60000,
      [&closer](DWORD pid) {
        closer = std::thread([pid] {
          // Polls for up to 300 × 100 ms = 30 s for a dialog of that class owned by the started
          // process, skipping a same-class window of another process.
          for (int i = 0; i < 300; ++i, Sleep(100)) {
            HWND dialog = FindWindowW(L"CDlgInstall", nullptr);
            DWORD owner = 0;
            if (dialog) GetWindowThreadProcessId(dialog, &owner);
            if (owner == pid) {
              // Gives the dialog two seconds to paint its images, so the libraries that painting
              // needs are loaded before the close.
              Sleep(2000);
              PostMessageW(dialog, WM_CLOSE, 0, 0);
              return;
            }
          }
        });
      },
      folder.Path().c_str());
  // The closer exists only if the callback ran, hence the joinable check.
  if (closer.joinable()) closer.join();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(Loaded(), "");
}

}  // namespace
