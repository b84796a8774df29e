#pragma once
// Drawing into the paint manager's 32-bit premultiplied frame: colour fills, images, GDI+ text.
#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/uiattr.h"

namespace qel::DuiLib {

class CPaintManagerUI;
struct TFontInfo;

// A 32-bit top-down DIB section (BGRA); null (traced) on failure.
HBITMAP CreateTopDownDib(int width, int height, uint32_t** bits);

// Starts GDI+ for the framework once (released by CPaintManagerUI::Term). False when it fails.
bool EnsureGdiplus();
void ShutdownGdiplus();

// The frame a paint manager draws into: a top-down BGRA DIB section selected into `hdc`.
struct TPaintSurface {
  HDC hdc = nullptr;
  uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
};

class CRenderEngine {
 public:
  // Blends an ARGB colour (0xAARRGGBB) over the rectangle, inside the surface's clip box.
  static void DrawColor(const TPaintSurface& surface, const RECT& rc, DWORD argb);
  static void DrawBorder(const TPaintSurface& surface, const RECT& rc, int size, DWORD argb);
  // Draws a skin image string (ImageDrawInfo syntax) relative to rcItem. False when the image
  // cannot be loaded (nothing is drawn).
  static bool DrawImageString(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rcItem,
                              const std::wstring& image, const std::wstring& modify = L"");
  static bool DrawImageInfo(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rcItem,
                            const ImageDrawInfo& info);
  // DT_* style flags: DT_LEFT/DT_CENTER/DT_RIGHT, DT_TOP/DT_VCENTER/DT_BOTTOM, DT_SINGLELINE,
  // DT_WORDBREAK, DT_END_ELLIPSIS, DT_NOPREFIX.
  static void DrawText(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rc,
                       const std::wstring& text, DWORD argb, int font, UINT style);
  // Size of the text drawn on one line (or wrapped at `maxWidth` when > 0) in the given font.
  static SIZE MeasureText(CPaintManagerUI* manager, const std::wstring& text, int font, int maxWidth = 0);
};

}  // namespace qel::DuiLib
