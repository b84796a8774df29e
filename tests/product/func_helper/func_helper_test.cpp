// func_helper.dll as the scripts call it (qelscript.exe, GLibTab, WString arguments), checked from
// outside: the desktop link read back through IShellLinkW, the system build switch, the folder
// rights and the access list the library builds.
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "base/comref.h"
#include "base/scoped.h"
#include "funchelper.h"
#include "testutil.h"

namespace qeltest {
namespace {

// Runs scripts/calls.lua: calls one export with string arguments and returns what it printed.
std::string CallExport(const std::wstring& exportName, const std::vector<std::wstring>& args = {}) {
  // The command line is runner, script, library, export name, then each argument quoted, so
  // arguments holding spaces, such as the link name, stay in one piece.
  std::wstring line = Quote(BuildPath(L"scriptrunner/qelscript.exe")) + L" " +
                      Quote(SourcePath(L"tests/product/func_helper/scripts/calls.lua")) + L" " +
                      Quote(BuildPath(L"product/func_helper/func_helper.dll")) + L" " + exportName;
  for (const std::wstring& arg : args) line += L" " + Quote(arg);
  std::string output;
  // RunProcess allows 60 seconds. A nonzero exit fails the test, but the output is still returned,
  // so the caller's own check prints it too.
  const int code = RunProcess(line, 60000, &output);
  EXPECT_EQ(code, 0) << output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  // On failure the EXPECT records it, and the zero-filled buffer makes the result an empty path.
  EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  return path;
}

TEST(FuncHelper, DesktopShortcutResolvesToTheTarget) {
  const std::wstring target = BuildPath(L"scriptrunner/qelscript.exe");
  const std::wstring link = ShellFolder(CSIDL_DESKTOPDIRECTORY) + L"\\QumoZaVo 测试.lnk";
  // Deleting any link left by an earlier run makes the FileExists check prove that this call
  // created it.
  DeleteFileW(link.c_str());
  EXPECT_EQ(CallExport(L"CreateDesktopShortcut", {target, L"DODaduZizudaDer", L"QumoZaVo 测试"}), "nil");
  ASSERT_TRUE(FileExists(link));

  // com is declared before the two interface references, so it is destroyed after them.
  qel::ComApartment com;
  qel::ComRef<IShellLinkW> shellLink;
  ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put()), S_OK);
  qel::ComRef<IPersistFile> file;
  ASSERT_EQ(shellLink->QueryInterface(IID_IPersistFile, file.put()), S_OK);
  // The link is read back from disk, so the checks see what the file holds and not what the
  // library passed in.
  ASSERT_EQ(file->Load(link.c_str(), STGM_READ), S_OK);
  wchar_t path[MAX_PATH] = {}, folder[MAX_PATH] = {};
  EXPECT_EQ(shellLink->GetPath(path, MAX_PATH, nullptr, 0), S_OK);
  EXPECT_EQ(shellLink->GetWorkingDirectory(folder, MAX_PATH), S_OK);
  // Paths are compared without regard to letter case; the failure message narrows each wchar_t to
  // a char.
  EXPECT_EQ(_wcsicmp(path, target.c_str()), 0) << std::string(path, path + wcslen(path));
  // The working folder must be the target's folder, that is, everything before the target's last
  // backslash.
  EXPECT_EQ(_wcsicmp(folder, target.substr(0, target.find_last_of(L'\\')).c_str()), 0);
  DeleteFileW(link.c_str());
}

TEST(FuncHelper, DesktopShortcutRefusesNamesThatAreNoFileNames) {
  const std::wstring desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY);
  // A parent step, a forward slash, an empty name and a wildcard must each be refused; the script
  // still exits 0 and prints nil.
  for (const wchar_t* name : {L"..\\outside", L"a/b", L"", L"con?"}) {
    EXPECT_EQ(CallExport(L"CreateDesktopShortcut", {BuildPath(L"scriptrunner/qelscript.exe"), L"x", name}), "nil");
  }
  // The parent-step name must not reach the desktop's parent folder, and the empty name must not
  // produce a bare ".lnk".
  EXPECT_FALSE(FileExists(desktop.substr(0, desktop.find_last_of(L'\\')) + L"\\outside.lnk"));
  EXPECT_FALSE(FileExists(desktop + L"\\.lnk"));
}

// The system build seen by RtlGetVersion comes from the prefix's registry.
class BuildNumber {
 public:
  // Both build values are overwritten in the 64-bit and the 32-bit registry view, keeping the old
  // value of each so the destructor can put it back.
  explicit BuildNumber(const wchar_t* value) {
    // A view that cannot be opened with query and set rights is skipped and never recorded, so the
    // destructor leaves it alone.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) continue;
      Saved saved{view};
      for (int i = 0; i < 2; ++i) {
        // size is in and out for RegQueryValueExW, so it is reset to the buffer size before each
        // query.
        DWORD size = sizeof(saved.values[i]);
        saved.had[i] = RegQueryValueExW(key, kNames[i], nullptr, nullptr, reinterpret_cast<BYTE*>(saved.values[i]),
                                        &size) == ERROR_SUCCESS;
        // The REG_SZ size is given in bytes and includes the terminating null: five digits take 12
        // bytes.
        RegSetValueExW(key, kNames[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
      }
      // A view is recorded only after both of its values were handled, so the destructor restores
      // every view the constructor touched.
      saved_.push_back(saved);
      RegCloseKey(key);
    }
  }
  ~BuildNumber() {
    for (const Saved& saved : saved_) {
      HKEY key = nullptr;
      // For each value, an old value is written back and a value that did not exist before is
      // deleted rather than left holding the test's build.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", 0,
                        KEY_SET_VALUE | saved.view, &key) != ERROR_SUCCESS) continue;
      for (int i = 0; i < 2; ++i) {
        if (saved.had[i]) {
          RegSetValueExW(key, kNames[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(saved.values[i]),
                         static_cast<DWORD>((wcslen(saved.values[i]) + 1) * sizeof(wchar_t)));
        } else {
          RegDeleteValueW(key, kNames[i]);
        }
      }
      RegCloseKey(key);
    }
  }

 private:
  // Index i of had and values in Saved always refers to kNames[i].
  static constexpr const wchar_t* kNames[2] = {L"CurrentBuildNumber", L"CurrentBuild"};
  struct Saved {
    REGSAM view;
    bool had[2] = {};
    // Each saved value holds up to 63 characters plus its terminator.
    wchar_t values[2][64] = {};
  };
  std::vector<Saved> saved_;
};

TEST(FuncHelper, IsOSWin11FollowsTheSystemBuild) {
  const struct {
    const wchar_t* build;
    const char* expected;
  } cases[] = {{L"19045", "false"}, {L"21999", "false"}, {L"22000", "true"}, {L"22631", "true"}};
  for (const auto& c : cases) {
    // build lives for one iteration only, so the registry is restored before the next case writes
    // its own number.
    BuildNumber build(c.build);
    EXPECT_EQ(CallExport(L"IsOSWin11"), c.expected) << "build " << std::string(c.build, c.build + 5);
  }
}

TEST(FuncHelper, AllowAccountPrivilegeAnswersForTheFolder) {
  TempFolder folder(L"funchelper");
  EXPECT_EQ(CallExport(L"AllowAccountPrivilege", {folder.Path()}), "true");
  // An existing folder answers true. A missing path, a plain file and a 40000-character path,
  // longer than any path Windows accepts, answer false.
  EXPECT_EQ(CallExport(L"AllowAccountPrivilege", {folder / L"missing"}), "false");
  ASSERT_TRUE(WriteFileBytes(folder / L"file.txt", "x"));
  EXPECT_EQ(CallExport(L"AllowAccountPrivilege", {folder / L"file.txt"}), "false") << "a file is no folder";
  EXPECT_EQ(CallExport(L"AllowAccountPrivilege", {std::wstring(40000, L'x')}), "false");
}

// Finds an allow entry for `sid` in `acl`.
const ACCESS_ALLOWED_ACE* AllowEntryFor(PACL acl, PSID sid) {
  // AceCount bounds the loop; an entry GetAce cannot read is skipped.
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(acl, &info, sizeof(info), AclSizeInformation)) return nullptr;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // Only allow entries are matched. SidStart is the first DWORD of the SID stored inside the
    // entry, so its address is the entry's SID; the const_cast is there because EqualSid takes a
    // non-const PSID.
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid)) {
      return allowed;
    }
  }
  return nullptr;
}

TEST(FuncHelper, AccessListGrantsUsersInheritedModifyAndKeepsOtherEntries) {
  // SECURITY_MAX_SID_SIZE bytes fit any SID; size is in and out, so it is reset before the second
  // call.
  BYTE users[SECURITY_MAX_SID_SIZE], everyone[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(users);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  size = sizeof(everyone);
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  // An existing list holding one read entry for Everyone.
  alignas(DWORD) BYTE existingBuffer[256];
  PACL existing = reinterpret_cast<PACL>(existingBuffer);
  ASSERT_TRUE(InitializeAcl(existing, sizeof(existingBuffer), ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(existing, ACL_REVISION, FILE_GENERIC_READ, everyone));

  // The list is built once from no list and once from the list holding the Everyone entry; each
  // result is released with LocalFree.
  for (PACL base : {static_cast<PACL>(nullptr), existing}) {
    PACL acl = qel::BuildUsersModifyAcl(base);
    ASSERT_NE(acl, nullptr);
    const ACCESS_ALLOWED_ACE* entry = AllowEntryFor(acl, users);
    ASSERT_NE(entry, nullptr);
    // Modify means read, write, execute and delete, without WRITE_DAC or WRITE_OWNER, which full
    // control would add.
    const DWORD modify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    EXPECT_EQ(entry->Mask & modify, modify);
    EXPECT_EQ(entry->Mask & (WRITE_DAC | WRITE_OWNER), 0u) << "modify, not full control";
    // Object and container inheritance pass the entry on to files and subfolders; the missing
    // INHERIT_ONLY_ACE flag makes it apply to the folder too.
    EXPECT_EQ(entry->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(entry->Header.AceFlags & INHERIT_ONLY_ACE, 0) << "applies to the folder itself too";
    if (base) {
      EXPECT_NE(AllowEntryFor(acl, everyone), nullptr) << "earlier entries stay";
    }
    LocalFree(acl);
  }
}

}  // namespace
}  // namespace qeltest
