/*
 * Renders into a paint manager's 32-bit premultiplied top-down frame. Solid fills and borders are
 * blended by hand through the frame's pixel pointer. Images are cut from the manager's cached
 * bitmaps and alpha-blended through a temporary memory DC, and text is drawn and measured with
 * GDI+. Every drawing path first intersects its target with ClipOf, so no pass goes past the frame
 * bounds narrowed by the DC's clip box. GDI+ is started lazily on the first text call, and its
 * state lives in two file-level globals until ShutdownGdiplus resets them.
 */
#include "ui/uirender.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/trace.h"
#include "ui/uimanager.h"

namespace qel::DuiLib {
namespace {
// Nonzero while GDI+ is running; EnsureGdiplus treats it as the started flag.
ULONG_PTR g_gdiplusToken = 0;
// Set after a failed startup so later calls return false at once instead of retrying; only
// ShutdownGdiplus clears it.
bool g_gdiplusFailed = false;

// Starts from the whole frame and narrows it to the DC's clip box when there is a DC; if
// GetClipBox fails, the whole frame is used.
RECT ClipOf(const TPaintSurface& surface) {
  RECT clip{0, 0, surface.width, surface.height};
  RECT box;
  if (surface.hdc && GetClipBox(surface.hdc, &box) != ERROR) IntersectRect(&clip, &clip, &box);
  return clip;
}

// An all-zero rect means "not set" in ImageDrawInfo fields; any other rect, even an empty one such
// as {5,5,5,5}, counts as set.
bool IsEmptyRect(const RECT& rc) { return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0; }

// Typographic layout (no extra padding around the text, as GDI draws it) with the DT_* style.
std::unique_ptr<Gdiplus::StringFormat> MakeFormat(UINT style) {
  // The generic format is cloned so the shared instance is never modified; a default format is
  // used if Clone returns null.
  std::unique_ptr<Gdiplus::StringFormat> owned(Gdiplus::StringFormat::GenericTypographic()->Clone());
  if (!owned) owned = std::make_unique<Gdiplus::StringFormat>();
  Gdiplus::StringFormat& format = *owned;
  // DT_CENTER wins over DT_RIGHT when both are set; with neither, the text is near (left) aligned,
  // since DT_LEFT is zero.
  format.SetAlignment((style & DT_CENTER) ? Gdiplus::StringAlignmentCenter
                      : (style & DT_RIGHT) ? Gdiplus::StringAlignmentFar
                                           : Gdiplus::StringAlignmentNear);
  format.SetLineAlignment((style & DT_VCENTER) ? Gdiplus::StringAlignmentCenter
                          : (style & DT_BOTTOM) ? Gdiplus::StringAlignmentFar
                                                : Gdiplus::StringAlignmentNear);
  INT flags = 0;
  // Wrapping is allowed only when DT_WORDBREAK is set without DT_SINGLELINE;
  // DT_WORDBREAK|DT_SINGLELINE stays on one line.
  if ((style & DT_SINGLELINE) || !(style & DT_WORDBREAK)) flags |= Gdiplus::StringFormatFlagsNoWrap;
  format.SetFormatFlags(flags);
  format.SetTrimming((style & DT_END_ELLIPSIS) ? Gdiplus::StringTrimmingEllipsisCharacter : Gdiplus::StringTrimmingNone);
  // Ampersands are always drawn literally, with or without DT_NOPREFIX.
  format.SetHotkeyPrefix(Gdiplus::HotkeyPrefixNone);
  return owned;
}
}  // namespace

HBITMAP CreateTopDownDib(int width, int height, uint32_t** bits) {
  *bits = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top row, so pixel (x,y) is bits[y*width+x], the layout
  // DrawColor indexes by.
  bmi.bmiHeader.biHeight = -height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &pixels, nullptr, 0);
  // Both the handle and the pixel pointer are required; a bitmap that came back without pixels is
  // released.
  if (!bitmap || !pixels) {
    TraceFailure(L"CreateDIBSection failed\r\n");
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  *bits = static_cast<uint32_t*>(pixels);
  return bitmap;
}

bool EnsureGdiplus() {
  if (g_gdiplusToken) return true;
  if (g_gdiplusFailed) return false;
  Gdiplus::GdiplusStartupInput input;
  // The token is reset on failure so the started check at the top stays false.
  if (Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
    g_gdiplusToken = 0;
    g_gdiplusFailed = true;
    TraceLine(L"ui: GdiplusStartup failed\r\n");
    return false;
  }
  return true;
}

// Resets both globals, so a later EnsureGdiplus tries startup again even after an earlier failure.
void ShutdownGdiplus() {
  if (g_gdiplusToken) Gdiplus::GdiplusShutdown(g_gdiplusToken);
  g_gdiplusToken = 0;
  g_gdiplusFailed = false;
}

// Source-over on premultiplied pixels: the colour is premultiplied by its alpha, then each
// destination channel is scaled by 255-a and added.
void CRenderEngine::DrawColor(const TPaintSurface& surface, const RECT& rc, DWORD argb) {
  const uint32_t a = argb >> 24;
  // Fully transparent colours and surfaces without pixel memory draw nothing.
  if (a == 0 || !surface.bits) return;
  RECT area;
  const RECT clip = ClipOf(surface);
  if (!IntersectRect(&area, &rc, &clip)) return;
  // E.g. 0x80FF0000 gives a=128, r=255*128/255=128, g=b=0, keep=127; over opaque white each
  // destination channel becomes 127, so the pixel ends as 0xFFFF7F7F.
  const uint32_t r = ((argb >> 16) & 0xFF) * a / 255, g = ((argb >> 8) & 0xFF) * a / 255, b = (argb & 0xFF) * a / 255;
  const uint32_t source = (a << 24) | (r << 16) | (g << 8) | b;
  const uint32_t keep = 255 - a;
  for (LONG y = area.top; y < area.bottom; ++y) {
    // Rows are exactly width pixels apart, as in a 32-bit DIB; widening y to size_t keeps y*width
    // from overflowing int.
    uint32_t* row = surface.bits + static_cast<size_t>(y) * surface.width;
    for (LONG x = area.left; x < area.right; ++x) {
      // Opaque colours overwrite the pixel directly, skipping the per-channel arithmetic.
      if (keep == 0) {
        row[x] = source;
        continue;
      }
      const uint32_t d = row[x];
      const uint32_t da = (d >> 24) * keep / 255, dr = ((d >> 16) & 0xFF) * keep / 255,
                     dg = ((d >> 8) & 0xFF) * keep / 255, db = (d & 0xFF) * keep / 255;
      row[x] = ((a + da) << 24) | ((r + dr) << 16) | ((g + dg) << 8) | (b + db);
    }
  }
}

// Top and bottom strips span the full width, while the side strips cover only the height between
// them, so a translucent colour is not doubled at the corners.
void CRenderEngine::DrawBorder(const TPaintSurface& surface, const RECT& rc, int size, DWORD argb) {
  if (size <= 0) return;
  DrawColor(surface, RECT{rc.left, rc.top, rc.right, rc.top + size}, argb);
  DrawColor(surface, RECT{rc.left, rc.bottom - size, rc.right, rc.bottom}, argb);
  DrawColor(surface, RECT{rc.left, rc.top + size, rc.left + size, rc.bottom - size}, argb);
  DrawColor(surface, RECT{rc.right - size, rc.top + size, rc.right, rc.bottom - size}, argb);
}

// Parses the image string with the modifier applied, then draws through DrawImageInfo; an empty
// string or missing manager returns false with nothing drawn.
bool CRenderEngine::DrawImageString(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rcItem,
                                    const std::wstring& image, const std::wstring& modify) {
  if (image.empty() || !manager) return false;
  ImageDrawInfo info;
  info.Parse(image, modify, manager);
  return DrawImageInfo(surface, manager, rcItem, info);
}

namespace {
// Stretches the source rect onto the destination using per-pixel source alpha scaled by fade (255
// draws the alpha as stored); an empty rect on either side draws nothing.
void Blend(HDC dst, const RECT& d, HDC src, const RECT& s, BYTE fade) {
  if (d.right <= d.left || d.bottom <= d.top || s.right <= s.left || s.bottom <= s.top) return;
  BLENDFUNCTION blend{AC_SRC_OVER, 0, fade, AC_SRC_ALPHA};
  GdiAlphaBlend(dst, d.left, d.top, d.right - d.left, d.bottom - d.top, src, s.left, s.top, s.right - s.left,
             s.bottom - s.top, blend);
}

// Along a tiled axis the source repeats at its own size, and along an untiled axis it stretches
// across the destination. The last tile is cut to what remains, taking the same amount from the
// source's left or top. E.g. dest width 100 and source width 30 give tiles 30, 30, 30 and 10.
void BlendTiled(HDC dst, const RECT& d, HDC src, const RECT& s, BYTE fade, bool xTiled, bool yTiled) {
  if (!xTiled && !yTiled) {
    Blend(dst, d, src, s, fade);
    return;
  }
  const LONG sw = s.right - s.left, sh = s.bottom - s.top;
  if (sw <= 0 || sh <= 0) return;
  const LONG stepX = xTiled ? sw : d.right - d.left;
  const LONG stepY = yTiled ? sh : d.bottom - d.top;
  if (stepX <= 0 || stepY <= 0) return;
  for (LONG y = d.top; y < d.bottom; y += stepY) {
    for (LONG x = d.left; x < d.right; x += stepX) {
      const LONG w = (std::min)(stepX, d.right - x), h = (std::min)(stepY, d.bottom - y);
      RECT part{x, y, x + w, y + h};
      RECT from{s.left, s.top, xTiled ? s.left + w : s.right, yTiled ? s.top + h : s.bottom};
      Blend(dst, part, src, from, fade);
    }
  }
}
}  // namespace

// Returns false only for a missing manager or DC, an image that cannot be loaded, or a failed
// memory DC; empty or clipped-out geometry returns true with nothing drawn.
bool CRenderEngine::DrawImageInfo(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rcItem,
                                  const ImageDrawInfo& info) {
  if (!manager || !surface.hdc) return false;
  const TImageInfo* image = manager->GetImageEx(info.imageName, info.resType, info.mask);
  if (!image) return false;
  RECT dest = rcItem;
  // info.dest is an offset from rcItem's top-left, cut only at rcItem's right and bottom; e.g.
  // rcItem {10,10,110,60} with dest {5,5,200,20} gives {15,15,110,30}.
  if (!IsEmptyRect(info.dest)) {
    dest = RECT{rcItem.left + info.dest.left, rcItem.top + info.dest.top, rcItem.left + info.dest.right,
                rcItem.top + info.dest.bottom};
    if (dest.right > rcItem.right) dest.right = rcItem.right;
    if (dest.bottom > rcItem.bottom) dest.bottom = rcItem.bottom;
  }
  // An unset source means the whole image; each edge is clamped into the image so an oversized
  // source is cut to the bitmap.
  RECT source = IsEmptyRect(info.source) ? RECT{0, 0, image->nX, image->nY} : info.source;
  source.left = std::clamp<LONG>(source.left, 0, image->nX);
  source.right = std::clamp<LONG>(source.right, 0, image->nX);
  source.top = std::clamp<LONG>(source.top, 0, image->nY);
  source.bottom = std::clamp<LONG>(source.bottom, 0, image->nY);
  if (source.right <= source.left || source.bottom <= source.top || dest.right <= dest.left || dest.bottom <= dest.top)
    return true;
  RECT clip = ClipOf(surface), visible;
  // The clip test only decides whether anything is visible; the blends still target the full dest
  // and rely on the DC's own clipping.
  if (!IntersectRect(&visible, &dest, &clip)) return true;

  HDC memory = CreateCompatibleDC(surface.hdc);
  if (!memory) {
    TraceFailure(L"CreateCompatibleDC failed\r\n");
    return false;
  }
  // The image bitmap is selected into the memory DC only for these blends, and the previous object
  // is restored before the DC is deleted.
  HGDIOBJ old = SelectObject(memory, image->hBitmap);
  const RECT& c = info.corner;
  if (IsEmptyRect(c)) {
    BlendTiled(surface.hdc, dest, memory, source, info.fade, info.xTiled, info.yTiled);
  } else {
    // Nine parts: corners kept at size, edges stretched along one axis, the middle both ways.
    const LONG dx[4] = {dest.left, dest.left + c.left, dest.right - c.right, dest.right};
    const LONG dy[4] = {dest.top, dest.top + c.top, dest.bottom - c.bottom, dest.bottom};
    // Corner sizes are the same in source and destination pixels; e.g. corner {4,4,4,4} on a
    // 20-wide source into an 80-wide dest maps source columns 0,4,16,20 to dest 0,4,76,80.
    const LONG sx[4] = {source.left, source.left + c.left, source.right - c.right, source.right};
    const LONG sy[4] = {source.top, source.top + c.top, source.bottom - c.bottom, source.bottom};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        // With hole set, the middle cell is skipped, leaving only the frame.
        if (row == 1 && col == 1 && info.hole) continue;
        const RECT d{dx[col], dy[row], dx[col + 1], dy[row + 1]};
        const RECT s{sx[col], sy[row], sx[col + 1], sy[row + 1]};
        // Only the middle cell honours tiling; the four edges are always stretched.
        if (row == 1 && col == 1) BlendTiled(surface.hdc, d, memory, s, info.fade, info.xTiled, info.yTiled);
        else Blend(surface.hdc, d, memory, s, info.fade);
      }
    }
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  return true;
}

void CRenderEngine::DrawText(const TPaintSurface& surface, CPaintManagerUI* manager, const RECT& rc,
                             const std::wstring& text, DWORD argb, int font, UINT style) {
  // Nothing is drawn for empty text, a transparent colour, a surface without pixels, or when GDI+
  // cannot start.
  if (text.empty() || !manager || !surface.bits || (argb >> 24) == 0 || !EnsureGdiplus()) return;
  TFontInfo* info = manager->GetFontInfo(font);
  if (!info || !info->gdiplusFont) return;
  const RECT clip = ClipOf(surface);
  RECT area;
  if (!IntersectRect(&area, &rc, &clip)) return;
  // The GDI+ bitmap wraps the frame's own pixel memory, so text lands straight in the
  // premultiplied frame; a stride of width*4 matches the unpadded DIB rows.
  Gdiplus::Bitmap frame(surface.width, surface.height, surface.width * 4, PixelFormat32bppPARGB,
                        reinterpret_cast<BYTE*>(surface.bits));
  Gdiplus::Graphics graphics(&frame);
  // Drawing goes to the bitmap rather than the DC, so the DC's clip box is applied to the Graphics
  // by hand.
  graphics.SetClip(Gdiplus::Rect(clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top));
  const std::unique_ptr<Gdiplus::StringFormat> format = MakeFormat(style);
  const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                              static_cast<Gdiplus::REAL>(rc.right - rc.left),
                              static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
  Gdiplus::SolidBrush brush(Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb)));
  if (manager->IsOutlineText()) {
    // Outlined text: the glyph outlines filled as a path, anti-aliased, with true alpha.
    Gdiplus::FontFamily family;
    // If the font family cannot be obtained, control falls through to the ordinary DrawString path
    // below.
    if (info->gdiplusFont->GetFamily(&family) == Gdiplus::Ok) {
      Gdiplus::GraphicsPath path;
      path.AddString(text.c_str(), static_cast<INT>(text.size()), &family, info->gdiplusFont->GetStyle(),
                     info->gdiplusFont->GetSize(), layout, format.get());
      graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
      graphics.FillPath(&brush, &path);
      return;
    }
  }
  // The manager's hint is clamped to 0..5, the range of Gdiplus TextRenderingHint values.
  graphics.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(std::clamp(manager->GetTextRenderingHint(), 0, 5)));
  graphics.DrawString(text.c_str(), static_cast<INT>(text.size()), info->gdiplusFont.get(), layout, format.get(), &brush);
}

// Measures on a 1x1 scratch bitmap with the same rendering hint DrawText uses; the bitmap only
// provides a Graphics context.
SIZE CRenderEngine::MeasureText(CPaintManagerUI* manager, const std::wstring& text, int font, int maxWidth) {
  SIZE size{0, 0};
  if (!manager || !EnsureGdiplus()) return size;
  TFontInfo* info = manager->GetFontInfo(font);
  if (!info || !info->gdiplusFont) return size;
  Gdiplus::Bitmap probe(1, 1, PixelFormat32bppPARGB);
  Gdiplus::Graphics graphics(&probe);
  graphics.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(std::clamp(manager->GetTextRenderingHint(), 0, 5)));
  const std::unique_ptr<Gdiplus::StringFormat> format = MakeFormat(maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  Gdiplus::RectF bounds;
  // A 100000-pixel box leaves the extent effectively unlimited when no wrap width is given.
  const Gdiplus::RectF layout(0, 0, maxWidth > 0 ? static_cast<Gdiplus::REAL>(maxWidth) : 100000.0f, 100000.0f);
  // Empty text is measured as one space so the height is still one line of the font, while the
  // width is reported as 0.
  const std::wstring measured = text.empty() ? std::wstring(L" ") : text;
  graphics.MeasureString(measured.c_str(), static_cast<INT>(measured.size()), info->gdiplusFont.get(), layout, format.get(),
                         &bounds);
  // Fractions round up so the size always contains the text; e.g. a width of 37.2 becomes 38.
  size.cx = text.empty() ? 0 : static_cast<LONG>(std::ceil(bounds.Width));
  size.cy = static_cast<LONG>(std::ceil(bounds.Height));
  return size;
}

}  // namespace qel::DuiLib
