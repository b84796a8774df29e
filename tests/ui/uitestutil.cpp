/*
 * Helpers for the user-interface tests: fixture paths under the build tree, loading a fixture
 * archive as the framework's skin, and reading or comparing pixels of a manager's last frame.
 * UseSkin keeps the archive bytes in a function-static string so they outlive the call, and
 * CountDifferent builds on FramePixel and Near.
 */
#include "uitestutil.h"

#include <cstdlib>

#include "testutil.h"

namespace uitest {

std::wstring FixturePath(const std::wstring& name) { return qeltest::BuildPath(L"tests/ui/fixtures/" + name); }

std::string ReadFixture(const std::wstring& name) { return qeltest::ReadFileBytes(FixturePath(name)); }

bool UseSkin(const std::wstring& zipName) {
  static std::string bytes;
  std::string next = ReadFixture(zipName);
  if (next.empty()) return false;
  // Swapped only after a successful read, so a failed call leaves the previous archive's bytes in
  // place.
  bytes.swap(next);
  return qel::DuiLib::CPaintManagerUI::SetResourceZip(bytes.data(), bytes.size());
}

DWORD FramePixel(const qel::DuiLib::CPaintManagerUI& manager, int x, int y) {
  const qel::DuiLib::TPaintSurface& s = manager.GetSurface();
  if (!s.bits || x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
  return s.bits[static_cast<size_t>(y) * s.width + x];
}

bool Near(DWORD a, DWORD b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > tolerance) return false;
  }
  return true;
}

int CountDifferent(const qel::DuiLib::CPaintManagerUI& manager, const RECT& rc, DWORD background, int tolerance) {
  int count = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x)
      if (!Near(FramePixel(manager, x, y), background, tolerance)) ++count;
  return count;
}

}  // namespace uitest
