// What the product's programs carry: version 3.2.1.12, the icon, and a manifest with the right
// execution level and DPI awareness.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scoped.h"
#include "testutil.h"

namespace qeltest {
namespace {

// Reads manifest resource 1. Each step yields null on failure, which makes the result an empty
// string. SizeofResource bounds the copy because the resource data is not null-terminated.
std::string Manifest(HMODULE module) {
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  return data ? std::string(data, SizeofResource(module, info)) : std::string();
}

std::wstring FileVersion(const std::wstring& path) {
  DWORD handle = 0;
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), &handle));
  if (block.empty() || !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) return {};
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) || !fixed) return {};
  return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
         L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

TEST(ProductResources, ProgramsCarryVersionIconAndManifest) {
  const struct {
    const wchar_t* path;
    const char* level;
  } programs[] = {
      {L"product/app/QMZaVo.exe", "level=\"asInvoker\""},
      {L"product/uninstaller/Uninstall.exe", "level=\"requireAdministrator\""},
  };
  for (const auto& program : programs) {
    const std::wstring path = BuildPath(program.path);
    // The trace narrows each wchar_t of the path to a char.
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    EXPECT_EQ(FileVersion(path), L"3.2.1.12");
    // LOAD_LIBRARY_AS_DATAFILE maps only the resources and runs no code, so the uninstaller that
    // requires administrator rights can be inspected without elevation.
    qel::UniqueModule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(module);
    // The icon group must have ID 1.
    EXPECT_NE(FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
    const std::string manifest = Manifest(module.get());
    // The application must run asInvoker and the uninstaller must require administrator rights.
    EXPECT_NE(manifest.find(program.level), std::string::npos);
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos) << "Windows 10 and 11";
    EXPECT_NE(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos) << "Windows 7";
  }
}

}  // namespace
}  // namespace qeltest
