/*
 * Keeps a drop-shadow popup glued to an owner window. Create registers a private window class on
 * first use, makes a layered, click-through, non-activating popup and calls Update. Update hides
 * the popup while the owner is hidden, minimised or maximised. Otherwise it grows the owner's
 * rectangle by m_size on each side, repaints only when that size differs from m_painted, and
 * places the popup directly behind the owner. Paint fills a premultiplied black bitmap whose alpha
 * fades with distance from the owner's edge.
 */
#include "ui/uishadow.h"

#include <cmath>
#include <cstdint>

#include "base/trace.h"
#include "ui/uimanager.h"
#include "ui/uirender.h"

namespace qel::DuiLib {
namespace {
constexpr wchar_t kShadowClass[] = L"QelDuiShadow";
// Alpha at the owner's very edge; the squared falloff in Paint never goes above it.
constexpr int kMaxAlpha = 64;
}  // namespace

CShadowUI::~CShadowUI() { Destroy(); }

bool CShadowUI::Create(HWND window, int size) {
  Destroy();
  if (!window || size <= 0) return false;
  HINSTANCE instance = CPaintManagerUI::GetInstance();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (!GetClassInfoExW(instance, kShadowClass, &wc)) {
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kShadowClass;
    // A class already registered by another caller counts as success.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      TraceFailure(L"RegisterClassExW(shadow) failed\r\n");
      return false;
    }
  }
  m_hWnd = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kShadowClass, L"",
                           WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (!m_hWnd) {
    TraceFailure(L"CreateWindowExW(shadow) failed\r\n");
    return false;
  }
  m_hOwner = window;
  m_size = size;
  // m_painted was just reset by Destroy, so this first Update paints as well as places the popup.
  Update();
  return true;
}

void CShadowUI::Destroy() {
  if (m_hWnd) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  m_hOwner = nullptr;
  m_painted = SIZE{};
}

void CShadowUI::Update() {
  if (!m_hWnd || !m_hOwner) return;
  // m_painted is kept while hidden, so showing again at the same size skips the repaint.
  if (!IsWindowVisible(m_hOwner) || IsIconic(m_hOwner) || IsZoomed(m_hOwner)) {
    ShowWindow(m_hWnd, SW_HIDE);
    return;
  }
  RECT rc{};
  GetWindowRect(m_hOwner, &rc);
  const int width = rc.right - rc.left + 2 * m_size, height = rc.bottom - rc.top + 2 * m_size;
  // Only a size change repaints; a move just repositions. Example: an 800 x 600 owner with m_size
  // 14 gives an 828 x 628 bitmap.
  if (width != m_painted.cx || height != m_painted.cy) Paint(width, height);
  // Just below the window; shown without taking the activation.
  SetWindowPos(m_hWnd, m_hOwner, rc.left - m_size, rc.top - m_size, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CShadowUI::Paint(int width, int height) {
  uint32_t* pixels = nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = memory ? CreateTopDownDib(width, height, &pixels) : nullptr;
  if (!bitmap) {
    if (memory) DeleteDC(memory);
    return;
  }
  const int s = m_size;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Distance outside the window's rectangle; inside, the window covers the shadow.
      const int dx = x < s ? s - x : (x >= width - s ? x - (width - s) + 1 : 0);
      const int dy = y < s ? s - y : (y >= height - s ? y - (height - s) + 1 : 0);
      uint32_t alpha = 0;
      if (dx || dy) {
        // Corners use the Euclidean distance so they round off; along an edge only one of dx and
        // dy is nonzero.
        const double d = dx && dy ? std::sqrt(double(dx * dx + dy * dy)) : double(dx + dy);
        const double f = d >= s ? 0.0 : 1.0 - d / s;
        // f falls from near 1 at the edge to 0 at distance s and is squared. Example: d = 7 with s
        // = 14 gives f = 0.5 and alpha 64 * 0.25 = 16.
        alpha = static_cast<uint32_t>(kMaxAlpha * f * f);
      }
      // Colour bits stay zero, so the pixel is valid premultiplied black at any alpha.
      pixels[static_cast<size_t>(y) * width + x] = alpha << 24;  // black, premultiplied
    }
  }
  HGDIOBJ old = SelectObject(memory, bitmap);
  POINT origin{0, 0};
  SIZE size{width, height};
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  HDC screen = GetDC(nullptr);
  // On failure m_painted keeps its old value, so a later Update with a changed size paints again.
  if (!UpdateLayeredWindow(m_hWnd, screen, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA))
    TraceFailure(L"UpdateLayeredWindow(shadow) failed\r\n");
  else
    m_painted = size;
  ReleaseDC(nullptr, screen);
  // The bitmap is selected out before it is deleted.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

}  // namespace qel::DuiLib
