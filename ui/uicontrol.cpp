/*
 * Implements the base control, whose setters store a value and then either repaint their own area
 * (Invalidate) or ask the parent to lay out again (NeedParentUpdate) when size or placement
 * changed. Sizes are stored at 100 % and scaled through the manager only when read. Repaint
 * requests are clipped through the parent chain, and events the control does not handle bubble up
 * to its parent. Painting runs in a fixed layer order, and SetAttribute maps layout names to the
 * setters. The manager pointer may be null; every call through it is guarded, so without a manager
 * repaint and layout requests do nothing and sizes come back unscaled.
 */
#include "ui/uicontrol.h"

#include <cwchar>

#include "base/trace.h"
#include "ui/uimanager.h"

namespace qel::DuiLib {

// Skips leading spaces and an optional "#" or "0x" prefix, then reads only the run of hex digits
// that follows.
DWORD ParseColor(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  while (*p == L' ') ++p;
  if (*p == L'#') ++p;
  else if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) p += 2;
  const size_t digits = wcsspn(p, L"0123456789abcdefABCDEF");
  DWORD value = static_cast<DWORD>(wcstoul(std::wstring(p, digits).c_str(), nullptr, 16));
  // Six digits or fewer are taken as RGB with full alpha, so "#336699" gives 0xFF336699, while
  // "#80336699" keeps its own alpha 0x80. Short forms are not expanded: "#FFF" gives 0xFF000FFF.
  if (digits <= 6) value |= 0xFF000000;
  return value;
}

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  if (m_pManager) m_pManager->ReapObjects(this);
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  m_pManager = manager;
  m_pParent = parent;
  // The name is registered only when `init` is set and a name exists; setting the "name" attribute
  // later registers it again.
  if (init && m_pManager && !m_sName.empty()) m_pManager->NameControl(this);
}

void CControlUI::SetText(const std::wstring& text) {
  // Equal text returns early, so no repaint is requested.
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

void CControlUI::SetBkColor(DWORD argb) {
  m_dwBackColor = argb;
  Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image) {
  if (m_sBkImage == image) return;
  m_sBkImage = image;
  Invalidate();
}

void CControlUI::SetForeImage(const std::wstring& image) {
  if (m_sForeImage == image) return;
  m_sForeImage = image;
  Invalidate();
}

void CControlUI::SetBorderColor(DWORD argb) {
  m_dwBorderColor = argb;
  Invalidate();
}

void CControlUI::SetBorderSize(int size) {
  m_nBorderSize = size;
  Invalidate();
}

// An inverted rect is clamped to zero size. Invalidating before and after the assignment repaints
// both the area the control leaves and the one it takes.
void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (needInvalidate) Invalidate();
  m_rcItem = rc;
  if (needInvalidate) Invalidate();
}

RECT CControlUI::GetPadding() const { return m_pManager ? m_pManager->ScaleEdges(m_rcPadding) : m_rcPadding; }
void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}

// Without a manager, values are returned as stored, unscaled.
static int ScaleBy(const CPaintManagerUI* manager, int value) { return manager ? manager->ScaleValue(value) : value; }

int CControlUI::GetFixedWidth() const { return ScaleBy(m_pManager, m_cxyFixed.cx); }
int CControlUI::GetFixedHeight() const { return ScaleBy(m_pManager, m_cxyFixed.cy); }
void CControlUI::SetFixedWidth(int cx) {
  // Negative sizes are ignored; 0 means "not fixed", so the layout treats the control as free.
  if (cx < 0) return;
  m_cxyFixed.cx = cx;
  NeedParentUpdate();
}
void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  m_cxyFixed.cy = cy;
  NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return ScaleBy(m_pManager, m_cxyMin.cx); }
int CControlUI::GetMaxWidth() const { return ScaleBy(m_pManager, m_cxyMax.cx); }
int CControlUI::GetMinHeight() const { return ScaleBy(m_pManager, m_cxyMin.cy); }
int CControlUI::GetMaxHeight() const { return ScaleBy(m_pManager, m_cxyMax.cy); }

void CControlUI::SetFloatPos(RECT rc) {
  m_rcFloat = rc;
  // The pos rect supplies the fixed size only where none is set. For example, pos 10,10,110,40
  // with no width or height gives a fixed 100 x 30, while a width set earlier is kept.
  if (m_cxyFixed.cx == 0) m_cxyFixed.cx = rc.right - rc.left;
  if (m_cxyFixed.cy == 0) m_cxyFixed.cy = rc.bottom - rc.top;
  NeedParentUpdate();
}

void CControlUI::SetFloat(bool floating) {
  if (m_bFloat == floating) return;
  m_bFloat = floating;
  NeedParentUpdate();
}

SIZE CControlUI::EstimateSize(SIZE) { return SIZE{GetFixedWidth(), GetFixedHeight()}; }

void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  // IsVisible combines the own flag with the one set by the parent. Focus is dropped and a layout
  // is requested only when that combined result changes, so toggling a control whose page is
  // hidden causes no layout.
  const bool wasVisible = IsVisible();
  m_bVisible = visible;
  if (m_bFocused && !visible) m_bFocused = false;
  if (wasVisible != IsVisible()) {
    if (!IsVisible() && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
    NeedParentUpdate();
  }
}

// Requests neither layout nor repaint; it only drops the manager's focus when this control is
// hidden while focused.
void CControlUI::SetInternVisible(bool visible) {
  m_bInternVisible = visible;
  if (!visible && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enabled) {
  if (m_bEnabled == enabled) return;
  m_bEnabled = enabled;
  if (!enabled && m_pManager && m_pManager->GetFocus() == this) m_pManager->SetFocus(nullptr);
  Invalidate();
}

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

// Only reports whether the control could act, meaning it is visible and enabled.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

bool CControlUI::SetTimer(UINT id, UINT elapseMs) {
  // False without a manager.
  return m_pManager && m_pManager->SetTimer(this, id, elapseMs);
}
void CControlUI::KillTimer(UINT id) {
  if (m_pManager) m_pManager->KillTimer(this, id);
}
void CControlUI::KillTimer() {
  if (m_pManager) m_pManager->KillTimer(this);
}

void CControlUI::Invalidate() {
  if (!m_pManager) return;
  RECT rc = m_rcItem;
  // Clip to the visible part inside every parent.
  for (CControlUI* p = m_pParent; p; p = p->m_pParent) {
    RECT parent = p->GetPos();
    // Each ancestor clips the rect, and an empty intersection at any level means nothing is
    // repainted. For example, an item spanning 0..100 inside a parent spanning 50..80 invalidates
    // only 50..80.
    if (!IntersectRect(&rc, &rc, &parent)) return;
  }
  m_pManager->Invalidate(rc);
}

void CControlUI::NeedUpdate() {
  if (!m_pManager) return;
  m_pManager->NeedUpdate();
  Invalidate();
}

// The parent is laid out again because this control's size moves its siblings. A control without a
// parent asks for its own layout.
void CControlUI::NeedParentUpdate() {
  if (m_pParent) {
    m_pParent->NeedUpdate();
    m_pParent->Invalidate();
  } else {
    NeedUpdate();
  }
}

CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  // Filters run in order: visibility, enabled state, then the hit test. With UIFIND_HITTEST,
  // `data` must point to a POINT, and a control with the mouse disabled is never hit. `proc`
  // decides the final result.
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST)) {
    if (!m_bMouseEnabled) return nullptr;
    const POINT* pt = static_cast<const POINT*>(data);
    if (!PtInRect(&m_rcItem, *pt)) return nullptr;
  }
  return proc(this, data);
}

void CControlUI::Event(TEventUI& event) { DoEvent(event); }

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    // Any cursor value other than "hand" shows the arrow.
    case UIEVENT_SETCURSOR:
      if (m_sCursor == L"hand") {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
      } else {
        ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
      }
      return;
    case UIEVENT_SETFOCUS:
      m_bFocused = true;
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      m_bFocused = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
      if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
      return;
    // Every other event type goes to the parent's DoEvent, so containers see the mouse and key
    // events their children ignore.
    default:
      if (m_pParent) m_pParent->DoEvent(event);
      return;
  }
}

bool CControlUI::DoPaint(const TPaintSurface& surface, const RECT& rcPaint) {
  // m_rcPaint keeps the intersection for the paint methods. No overlap still returns true, with
  // nothing drawn.
  if (!IntersectRect(&m_rcPaint, &rcPaint, &m_rcItem)) return true;
  // The border is painted last, so it stays above the images and the text.
  PaintBkColor(surface);
  PaintBkImage(surface);
  PaintStatusImage(surface);
  PaintText(surface);
  PaintBorder(surface);
  return true;
}

void CControlUI::PaintBkColor(const TPaintSurface& surface) {
  // An alpha byte of zero means nothing is drawn. This is why ParseColor forces alpha onto
  // six-digit colours.
  if (m_dwBackColor >> 24) CRenderEngine::DrawColor(surface, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(const TPaintSurface& surface) {
  if (!m_sBkImage.empty()) DrawImage(surface, m_sBkImage);
}

void CControlUI::PaintStatusImage(const TPaintSurface& surface) {
  if (!m_sForeImage.empty()) DrawImage(surface, m_sForeImage);
}
void CControlUI::PaintText(const TPaintSurface&) {}

void CControlUI::PaintBorder(const TPaintSurface& surface) {
  if (m_nBorderSize > 0 && (m_dwBorderColor >> 24))
    CRenderEngine::DrawBorder(surface, m_rcItem, ScaleBy(m_pManager, m_nBorderSize), m_dwBorderColor);
}

bool CControlUI::DrawImage(const TPaintSurface& surface, const std::wstring& image, const std::wstring& modify) {
  return CRenderEngine::DrawImageString(surface, m_pManager, m_rcItem, image, modify);
}

void CControlUI::OnRemove() {}

void CControlUI::ApplyAttributeList(const std::wstring& list) {
  // The same quoting as image strings: name="value" pairs.
  for (const auto& [name, value] : ParseAttributeString(list + L" ")) SetAttribute(name, value);
}

// Numeric values go through _wtoi, so non-numeric text reads as 0. For "width" and "height", that
// 0 clears the fixed size.
bool CControlUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"name") {
    m_sName = value;
    if (m_pManager) m_pManager->NameControl(this);
  } else if (name == L"pos") {
    // Besides placing the control, pos fills in a missing fixed size (see SetFloatPos).
    SetFloatPos(ParseRectValue(value));
  } else if (name == L"float") {
    SetFloat(ParseBoolValue(value));
  } else if (name == L"padding") {
    SetPadding(ParseRectValue(value));
  } else if (name == L"width") {
    SetFixedWidth(_wtoi(value.c_str()));
  } else if (name == L"height") {
    SetFixedHeight(_wtoi(value.c_str()));
  } else if (name == L"minwidth") {
    // Minimum and maximum sizes are written directly, with no layout request, so they apply at the
    // next layout.
    m_cxyMin.cx = _wtoi(value.c_str());
  } else if (name == L"minheight") {
    m_cxyMin.cy = _wtoi(value.c_str());
  } else if (name == L"maxwidth") {
    m_cxyMax.cx = _wtoi(value.c_str());
  } else if (name == L"maxheight") {
    m_cxyMax.cy = _wtoi(value.c_str());
  } else if (name == L"text") {
    SetText(value);
  } else if (name == L"textid") {
    // Without a text query, or when the lookup yields null, the current text is kept.
    if (m_pManager && m_pManager->GetTextQuery()) {
      if (LPCWSTR text = m_pManager->GetTextQuery()->QueryControlText(value.c_str(), GetClass().c_str())) SetText(text);
    }
  } else if (name == L"tooltip") {
    SetToolTip(value);
  } else if (name == L"userdata") {
    SetUserData(value);
  } else if (name == L"tag") {
    SetTag(static_cast<UINT_PTR>(_wtoi(value.c_str())));
  } else if (name == L"visible") {
    SetVisible(ParseBoolValue(value));
  } else if (name == L"enabled") {
    SetEnabled(ParseBoolValue(value));
  } else if (name == L"mouse") {
    SetMouseEnabled(ParseBoolValue(value));
  } else if (name == L"keyboard") {
    SetKeyboardEnabled(ParseBoolValue(value));
  } else if (name == L"bkcolor") {
    SetBkColor(ParseColor(value));
  } else if (name == L"bordercolor") {
    SetBorderColor(ParseColor(value));
  } else if (name == L"bordersize") {
    SetBorderSize(_wtoi(value.c_str()));
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"foreimage") {
    SetForeImage(value);
  } else if (name == L"cursor") {
    m_sCursor = value;
  } else {
    // Unknown names are traced and reported as false.
    TraceLine(L"ui: %s has no attribute \"%s\"\r\n", GetClass().c_str(), name.c_str());
    return false;
  }
  return true;
}

}  // namespace qel::DuiLib
