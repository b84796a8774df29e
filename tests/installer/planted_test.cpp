// Libraries planted beside the installer and the script runner (as in a downloads folder) are
// never loaded: the programs import only the system's known DLLs at start and load every other
// system library after the DLL search has been restricted to the system folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/strconv.h"
#include "debugcapture.h"
#include "testutil.h"

namespace {

const wchar_t* const kPlantedNames[] = {
    L"gdiplus", L"shcore", L"version", L"oleaut32", L"shell32", L"shlwapi", L"ole32", L"combase",
    L"uxtheme", L"comctl32", L"psapi", L"propsys", L"windows.storage", L"profapi", L"msctf", L"imm32",
    L"winmm", L"dwmapi", L"cryptbase", L"bcrypt", L"secur32", L"userenv", L"wintrust", L"crypt32",
    L"iertutil", L"urlmon", L"wininet", L"setupapi", L"cfgmgr32", L"comdlg32", L"winspool.drv", L"rpcrt4",
};

// The libraries named in a program's import table (loaded when the process starts), lower case;
// empty when the file is no 32-bit program.
std::vector<std::string> StartImports(const std::string& image) {
  auto at = [&image](size_t offset, size_t size) { return offset <= image.size() && size <= image.size() - offset; };
  IMAGE_DOS_HEADER dos;
  if (!at(0, sizeof dos)) return {};
  memcpy(&dos, image.data(), sizeof dos);
  IMAGE_NT_HEADERS32 nt;
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || !at(dos.e_lfanew, sizeof nt)) return {};
  memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
  if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) return {};
  const size_t sections = dos.e_lfanew + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt.FileHeader.SizeOfOptionalHeader;
  // The file offset of a relative virtual address, or 0.
  auto fileOffset = [&](DWORD rva) -> size_t {
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
      IMAGE_SECTION_HEADER section;
      if (!at(sections + i * sizeof section, sizeof section)) return 0;
      memcpy(&section, image.data() + sections + i * sizeof section, sizeof section);
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
        return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return 0;
  };
  std::vector<std::string> names;
  size_t entry = fileOffset(nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
  for (IMAGE_IMPORT_DESCRIPTOR descriptor; entry && at(entry, sizeof descriptor); entry += sizeof descriptor) {
    memcpy(&descriptor, image.data() + entry, sizeof descriptor);
    if (!descriptor.Name) break;
    const size_t name = fileOffset(descriptor.Name);
    if (!name) return {};
    std::string text(image.c_str() + name);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    names.push_back(text);
  }
  return names;
}

// Known DLLs on every supported system: always mapped from the system folder.
const char* const kKnownDlls[] = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll",
    "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll",
    "ws2_32.dll",
};

// Wine loads its own builtin crypt32, bcrypt, secur32... whatever lies beside the program, so a
// planted copy cannot show an import of them there: the import tables can.
TEST(StartImports, TheInstallerTheScriptRunnerAndTheUninstallerImportOnlyKnownDlls) {
  for (const wchar_t* program :
       {L"installer/QMZaVoSetup.exe", L"scriptrunner/qelscript.exe", L"product/uninstaller/Uninstall.exe"}) {
    const std::vector<std::string> imports = StartImports(qeltest::ReadFileBytes(qeltest::BuildPath(program)));
    EXPECT_FALSE(imports.empty()) << qel::WideToUtf8(program);
    for (const std::string& name : imports)
      EXPECT_TRUE(std::find_if(std::begin(kKnownDlls), std::end(kKnownDlls),
                               [&name](const char* known) { return name == known; }) != std::end(kKnownDlls))
          << qel::WideToUtf8(program) << " imports " << name << " at start";
  }
}

class PlantedLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring marker = qeltest::BuildPath(L"tests/installer/qelmarker.dll");
    for (const wchar_t* name : kPlantedNames) {
      const std::wstring file = folder / (std::wstring(name) + (wcschr(name, L'.') ? L"" : L".dll"));
      ASSERT_TRUE(CopyFileW(marker.c_str(), file.c_str(), FALSE)) << qel::WideToUtf8(file);
    }
    for (const wchar_t* program : {L"installer/QMZaVoSetup.exe", L"scriptrunner/qelscript.exe"}) {
      const std::wstring source = qeltest::BuildPath(program);
      const std::wstring target = folder / std::wstring(wcsrchr(program, L'/') + 1);
      ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << qel::WideToUtf8(target);
    }
  }
  // The names of the planted libraries that were loaded.
  std::string Loaded() {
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
  auto r = qeltest::RunUnderDebugger(qeltest::Quote(folder / L"QMZaVoSetup.exe") + L" /InstallSlience true", 60000, {},
                                     folder.Path().c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(Loaded(), "");
}

TEST_F(PlantedLibraries, AScriptUsingShellCOMAndRegistryFunctionsLoadsNoneOfThem) {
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
  qeltest::RunProcess(qeltest::Quote(folder / L"qelscript.exe"), 60000, &output);  // usage: nothing to run
  // The interactive run shows the dialog: once it has painted its images, close it.
  std::thread closer;
  auto r = qeltest::RunUnderDebugger(
      qeltest::Quote(folder / L"QMZaVoSetup.exe"), 60000,
      [&closer](DWORD pid) {
        closer = std::thread([pid] {
          for (int i = 0; i < 300; ++i, Sleep(100)) {
            HWND dialog = FindWindowW(L"CDlgInstall", nullptr);
            DWORD owner = 0;
            if (dialog) GetWindowThreadProcessId(dialog, &owner);
            if (owner == pid) {
              Sleep(2000);
              PostMessageW(dialog, WM_CLOSE, 0, 0);
              return;
            }
          }
        });
      },
      folder.Path().c_str());
  if (closer.joinable()) closer.join();
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(Loaded(), "");
}

}  // namespace
