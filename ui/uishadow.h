#pragma once
// The drop shadow of a skinned window: a click-through layered window just below it in the
// z-order, slightly larger, whose alpha fades out from the window's edges.
#include <windows.h>

namespace qel::DuiLib {

class CShadowUI {
 public:
  CShadowUI() = default;
  ~CShadowUI();
  CShadowUI(const CShadowUI&) = delete;
  CShadowUI& operator=(const CShadowUI&) = delete;

  // `size` is the shadow's width in pixels around the window (already scaled).
  bool Create(HWND window, int size);
  void Destroy();
  // Follows the window's position, size, visibility and z-order.
  void Update();
  // A new width (the display scale changed); takes effect at the next Update.
  void SetSize(int size) {
    if (size != m_size) m_painted = SIZE{};
    m_size = size;
  }
  HWND GetHWND() const { return m_hWnd; }

 private:
  void Paint(int width, int height);
  HWND m_hWnd = nullptr;
  HWND m_hOwner = nullptr;
  int m_size = 0;
  SIZE m_painted{};
};

}  // namespace qel::DuiLib
