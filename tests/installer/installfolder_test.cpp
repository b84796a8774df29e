// The start view's folder rules, texts and numbers.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "installfolder.h"
#include "testutil.h"

namespace {

// The buffer starts zeroed and the call's result is not checked, so the text is whatever the shell
// wrote. The test asserts that the two folders it derives further paths from are non-empty.
std::wstring ShellFolder(int csidl) {
  wchar_t folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder);
  return folder;
}

TEST(RefusedInstallFolder, RefusesWhatTheInstallScriptRefuses) {
  const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
  const std::wstring profile = ShellFolder(CSIDL_PROFILE);
  ASSERT_FALSE(programFiles.empty());
  ASSERT_FALSE(profile.empty());
  // Covers drive roots, doubled separators, UNC and relative forms, and system and profile folders
  // with and without a trailing backslash. It also covers forward slashes, dot segments, a
  // trailing dot, reserved characters, and a length one past the limit: "C:\\" plus 198 letters is
  // 3 + 198 = 201 characters.
  const std::wstring refused[] = {
      L"",
      L"C:",
      L"C:\\",
      L"C:\\\\Apps",
      L"\\\\server\\share\\QMZaVo",
      L"QMZaVo",
      L"C:Apps\\QMZaVo",
      ShellFolder(CSIDL_WINDOWS),
      ShellFolder(CSIDL_WINDOWS) + L"\\",
      ShellFolder(CSIDL_SYSTEM),
      programFiles,
      programFiles + L"\\",
      profile,
      profile.substr(0, profile.rfind(L'\\')),  // the folder of all profiles holds this one
      ShellFolder(CSIDL_DESKTOPDIRECTORY),
      ShellFolder(CSIDL_APPDATA),
      L"c:/apps/qmzavo",
      L"C:\\Apps\\..\\Windows",
      L"C:\\Apps\\QMZaVo.",
      L"C:\\Apps\\a<b",
      L"C:\\Apps\\a|b",
      L"C:\\Apps\\a:stream",
      L"C:\\Apps\\tab\there",
      L"C:\\" + std::wstring(198, L'a'),  // 201 characters
  };
  // A refused path yields a non-empty reason text; the path is streamed so a failure names it.
  for (const std::wstring& path : refused) EXPECT_NE(RefusedInstallFolder(path), L"") << "path: " << path.c_str();

  // Accepted paths include a non-ASCII folder and one of exactly 3 + 197 = 200 characters, so the
  // length limit is inclusive at 200.
  const std::wstring accepted[] = {
      programFiles + L"\\Corvalt\\QMZaVo",
      L"C:\\Apps\\QMZaVo",
      L"D:\\工具\\QMZaVo",
      L"C:\\" + std::wstring(197, L'a'),  // 200 characters
  };
  for (const std::wstring& path : accepted) EXPECT_EQ(RefusedInstallFolder(path), L"") << "path: " << path.c_str();
}

TEST(AppendInstallBase, AppendsTheBaseUnlessTheLastComponentIsIt) {
  struct Case {
    const wchar_t* picked;
    const wchar_t* base;
    const wchar_t* expected;
  } cases[] = {
      {L"D:\\Apps", L"Corvalt\\QMZaVo", L"D:\\Apps\\Corvalt\\QMZaVo"},
      {L"D:\\", L"Corvalt\\QMZaVo", L"D:\\Corvalt\\QMZaVo"},
      // The shipped base holds a backslash, so its own folder gets it appended again.
      {L"D:\\Apps\\Corvalt\\QMZaVo", L"Corvalt\\QMZaVo", L"D:\\Apps\\Corvalt\\QMZaVo\\Corvalt\\QMZaVo"},
      {L"D:\\Apps\\QMZaVo", L"QMZaVo", L"D:\\Apps\\QMZaVo"},
      {L"D:\\Apps\\qmzavo", L"QMZaVo", L"D:\\Apps\\qmzavo\\QMZaVo"},
      {L"D:/Apps/", L"QMZaVo", L"D:/Apps/QMZaVo"},
      {L"QMZaVo", L"QMZaVo", L"QMZaVo"},
  };
  // The base is compared whole with the last component of the picked folder, and case-sensitively.
  // So "qmzavo" does not match "QMZaVo", and a base holding a backslash never matches a single
  // component. A trailing separator, backslash or slash, is reused rather than doubled, as "D:\\"
  // and "D:/Apps/" show.
  for (const Case& c : cases) EXPECT_EQ(AppendInstallBase(c.picked, c.base), c.expected) << c.picked;
}

TEST(SubstitutePlaceholder, ReplacesTheFirstPlaceholderEverywhere) {
  std::vector<std::wstring> asked;
  auto lookup = [&](const std::wstring& name) {
    asked.push_back(name);
    if (name == L"global_install_path") return std::wstring(L"C:\\Program Files\\Corvalt\\QMZaVo");
    if (name == L"a") return std::wstring(L"A");
    return std::wstring();
  };
  // Only the first $name$ in the text is looked up, once, and every occurrence of that same
  // placeholder is replaced. A different later placeholder is left as written and never passed to
  // the lookup, which the recorded names check.
  EXPECT_EQ(SubstitutePlaceholder(L"$global_install_path$", lookup), L"C:\\Program Files\\Corvalt\\QMZaVo");
  EXPECT_EQ(SubstitutePlaceholder(L"x$a$y$a$", lookup), L"xAyA");
  asked.clear();
  EXPECT_EQ(SubstitutePlaceholder(L"$a$ $b$", lookup), L"A $b$");
  EXPECT_EQ(asked, std::vector<std::wstring>{L"a"});
  // Empty value, no placeholder, an unclosed one: the text stays.
  EXPECT_EQ(SubstitutePlaceholder(L"$unset$", lookup), L"$unset$");
  EXPECT_EQ(SubstitutePlaceholder(L"C:\\Apps", lookup), L"C:\\Apps");
  // A lone dollar sign with no closing one leaves the text unchanged.
  EXPECT_EQ(SubstitutePlaceholder(L"cost $5", lookup), L"cost $5");
  EXPECT_EQ(SubstitutePlaceholder(L"", lookup), L"");
}

TEST(FreeSpace, RequirementTextAndMessage) {
  uint64_t bytes = 0;
  ASSERT_TRUE(ParseByteCount(L"182958560", bytes));
  EXPECT_EQ(bytes, 182958560u);
  // 182958560 / 1048576 ≈ 174.483, shown as 174.48, so the message states megabytes of 1024 × 1024
  // bytes with two decimals.
  EXPECT_EQ(FreeSpaceMessage(bytes), L"磁盘剩余可用空间不足,安装程序需要174.48MB的空间来完成安装！");
  EXPECT_EQ(FreeSpaceMessage(0), L"磁盘剩余可用空间不足,安装程序需要0.00MB的空间来完成安装！");
  // The largest 64-bit value parses exactly, and a longer number saturates at UINT64_MAX instead
  // of wrapping.
  ASSERT_TRUE(ParseByteCount(L"18446744073709551615", bytes));
  EXPECT_EQ(bytes, UINT64_MAX);
  ASSERT_TRUE(ParseByteCount(L"99999999999999999999999", bytes));
  EXPECT_EQ(bytes, UINT64_MAX);
  // Only plain decimal digits are accepted: empty text, a sign, trailing letters, a leading space
  // and a fraction or exponent all fail.
  for (const wchar_t* bad : {L"", L"-1", L"12a", L" 12", L"1.5e8"}) EXPECT_FALSE(ParseByteCount(bad, bytes)) << bad;
}

TEST(FreeSpace, FreeBytesOfTheFolderDrive) {
  qeltest::TempFolder temp(L"free");
  EXPECT_GT(FreeBytesOfDrive(temp.Path()), 0u);
  // A drive that cannot be queried and an empty path both yield zero free bytes.
  EXPECT_EQ(FreeBytesOfDrive(L"Q:\\no such drive"), 0u);
  EXPECT_EQ(FreeBytesOfDrive(L""), 0u);
}

TEST(DirectoryUsable, CreatesMissingFoldersAndRefusesAFile) {
  qeltest::TempFolder temp(L"usable");
  const std::wstring nested = temp / L"a\\b\\c";
  // Creates all three missing levels in one call; the second call on the now existing folder must
  // also succeed.
  EXPECT_TRUE(DirectoryUsable(nested));
  EXPECT_EQ(GetFileAttributesW(nested.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_TRUE(DirectoryUsable(nested));
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"file", "x"));
  // An existing file at the path makes it unusable, as does a folder on a drive that does not
  // exist.
  EXPECT_FALSE(DirectoryUsable(temp / L"file"));
  EXPECT_FALSE(DirectoryUsable(L"Q:\\no such drive\\x"));
}

TEST(SnapDpi, SnapsToTheFiveScales) {
  const int cases[][2] = {{72, 72}, {95, 95},   {96, 96},   {119, 96},  {120, 120}, {143, 120},
                          {144, 144}, {167, 144}, {168, 168}, {191, 168}, {192, 192}, {288, 192}};
  // Values snap down to the nearest of 96, 120, 144, 168 and 192. Values below 96 stay as they
  // are, and anything from 192 up, such as 288, becomes 192.
  for (const auto& c : cases) EXPECT_EQ(SnapDpi(c[0]), c[1]) << c[0];
}

}  // namespace
