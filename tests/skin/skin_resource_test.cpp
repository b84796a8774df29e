// The shipped installer carries the packed skin as resource "ZIP" 249, found by the loader's own
// lookup, next to the script resources of the same generated resource file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/scoped.h"
#include "testutil.h"

namespace {

// The bytes of a resource of a module loaded as data; `found` tells whether the lookup succeeded.
std::string ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type, bool* found) {
  *found = false;
  HRSRC info = FindResourceW(module, name, type);
  if (!info) return {};
  HGLOBAL loaded = LoadResource(module, info);
  const DWORD size = SizeofResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return {};
  *found = true;
  return std::string(static_cast<const char*>(data), size);
}

TEST(SkinResource, TheInstallerCarriesThePackedSkinAsZip249) {
  const std::wstring installer = qeltest::BuildPath(L"installer/QMZaVoSetup.exe");
  qel::UniqueModule module(LoadLibraryExW(installer.c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  ASSERT_TRUE(module) << "cannot load " << GetLastError();

  bool found = false;
  const std::string skin = ResourceBytes(module.get(), MAKEINTRESOURCEW(249), L"ZIP", &found);
  ASSERT_TRUE(found) << "FindResource(249, \"ZIP\") failed: " << GetLastError();
  const std::string packed = qeltest::ReadFileBytes(qeltest::BuildPath(L"skin/skin.zip"));
  ASSERT_FALSE(packed.empty());
  EXPECT_TRUE(skin == packed) << "the resource differs from skin/skin.zip (" << skin.size() << " vs "
                              << packed.size() << " bytes)";

  for (const wchar_t* script : {L"GLOBAL_VAR.LUAC", L"INSTSCRIPT.LUAC"}) {
    ResourceBytes(module.get(), script, L"LUA", &found);
    EXPECT_TRUE(found) << "the skin hides the script resource";
  }
}

}  // namespace
