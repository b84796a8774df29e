// Libraries loaded by bare name no longer come from the program's own folder.
#include <gtest/gtest.h>

#include <windows.h>

#include "base/dllsearch.h"
#include "base/scoped.h"
#include "testutil.h"

namespace {

TEST(DllSearch, ALibraryBesideTheProgramIsFoundOnlyByFullPath) {
  // planted.dll is built next to this test program, as a planted library would sit next to a
  // downloaded installer.
  const std::wstring planted = qeltest::BuildPath(L"tests/base/planted.dll");
  ASSERT_TRUE(qeltest::FileExists(planted));
  {
    qel::UniqueModule before(LoadLibraryW(L"planted.dll"));
    ASSERT_TRUE(before) << "without the restriction the program's folder is searched";
  }
  RestrictDllSearchPath();
  qel::UniqueModule byName(LoadLibraryW(L"planted.dll"));
  EXPECT_FALSE(byName) << "loaded from the program's folder";
  qel::UniqueModule byPath(LoadLibraryW(planted.c_str()));
  EXPECT_TRUE(byPath);
  qel::UniqueModule system(LoadLibraryW(L"shlwapi.dll"));
  EXPECT_TRUE(system);
}

}  // namespace
