#pragma once
// Helpers of the user-interface tests: fixture archives, skins held open, frame pixels.
#include <windows.h>

#include <string>

#include "ui/uilib.h"

namespace uitest {

// A fixture file of the build tree (tests/ui/fixtures/NAME).
std::wstring FixturePath(const std::wstring& name);
std::string ReadFixture(const std::wstring& name);

// Opens a fixture archive as the framework's skin; the bytes stay alive until the next call.
bool UseSkin(const std::wstring& zipName);

// The pixel (0xAARRGGBB, premultiplied) of a manager's last frame, or 0 outside it.
DWORD FramePixel(const qel::DuiLib::CPaintManagerUI& manager, int x, int y);
// Colours equal within a tolerance per channel.
bool Near(DWORD a, DWORD b, int tolerance = 8);
// Number of pixels in a rectangle that differ from `background` by more than the tolerance.
int CountDifferent(const qel::DuiLib::CPaintManagerUI& manager, const RECT& rc, DWORD background, int tolerance = 40);

}  // namespace uitest
