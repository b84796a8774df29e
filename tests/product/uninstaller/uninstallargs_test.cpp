// The uninstaller's command line: keys in any letter case, feedback values, the internal install
// folder key, and what is passed on to the working copy.
#include <windows.h>
#include <shellapi.h>

#include "uninstallargs.h"

#include <gtest/gtest.h>

namespace qeltest {
namespace {

TEST(UninstallArgs, ReadsEveryKey) {
  // Keys match in any letter case, and "/s" alone sets silent. The unknown key is ignored but
  // still passed on, so passOn holds 7 of the 8 arguments.
  const qel::UninstallArgs args = qel::ParseUninstallArgs(
      {L"/s", L"/CLEARUSERDATA", L"/KeepUserFolders", L"/ReasonID=3,5", L"/contact=me@example.org",
       L"/Suggest=更快一点", L"/InstallFolder=C:\\Program Files\\Corvalt\\QMZaVo", L"/unknown"});
  EXPECT_TRUE(args.silent);
  EXPECT_TRUE(args.clearUserData);
  EXPECT_TRUE(args.keepUserFolders);
  EXPECT_EQ(args.reasonId.value_or(L"-"), L"3,5");
  EXPECT_EQ(args.contact.value_or(L"-"), L"me@example.org");
  EXPECT_EQ(args.suggest.value_or(L"-"), L"更快一点");
  EXPECT_EQ(args.installFolder.value_or(L"-"), L"C:\\Program Files\\Corvalt\\QMZaVo");
  EXPECT_EQ(args.passOn.size(), 7u) << "everything but the install folder goes on";
}

TEST(UninstallArgs, DefaultsAndEmptyValues) {
  const qel::UninstallArgs none = qel::ParseUninstallArgs({});
  EXPECT_FALSE(none.silent || none.clearUserData || none.keepUserFolders);
  EXPECT_FALSE(none.reasonId || none.contact || none.suggest || none.installFolder);
  // "/Contact=" gives a present but empty contact. "/S-not" and a bare "S" leave silent false, so
  // a key must match as a whole and start with a slash.
  const qel::UninstallArgs empty = qel::ParseUninstallArgs({L"/Contact=", L"/S-not", L"S"});
  EXPECT_EQ(empty.contact.value_or(L"-"), L"");
  EXPECT_FALSE(empty.silent);
}

TEST(UninstallArgs, OverLongFeedbackIsCut) {
  // A 100000-character suggestion is cut to kMaxFeedbackLength characters.
  const qel::UninstallArgs args = qel::ParseUninstallArgs({L"/Suggest=" + std::wstring(100000, L'x')});
  ASSERT_TRUE(args.suggest);
  EXPECT_EQ(args.suggest->size(), qel::kMaxFeedbackLength);
}

TEST(UninstallArgs, QuotingSurvivesCommandLineSplitting) {
  // The values are those where quoting is hard: a space, an empty value, an inner quote, a
  // trailing backslash and backslashes directly before a quote.
  const std::wstring values[] = {L"plain", L"with space", L"", L"quote\"inside", L"trailing\\",
                                 L"C:\\Program Files\\x\\", L"back\\\\\"slash"};
  std::wstring line = L"prog.exe";
  for (const std::wstring& v : values) line += L" " + qel::QuoteArgument(v);
  int argc = 0;
  // CommandLineToArgvW must split the quoted line back into the exact values; argc 8 counts the
  // program plus seven values. argv is freed with LocalFree.
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, 8);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(argv[i + 1], values[i]) << i;
  LocalFree(argv);
}

}  // namespace
}  // namespace qeltest
