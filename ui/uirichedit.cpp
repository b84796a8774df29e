/*
 * Implements a label-drawn text field that hands typing to a native EDIT popup while the control
 * is being edited. BeginEdit creates the popup over the text area, subclasses it with EditProc and
 * links it back to this control through a window property. EndEdit copies the text into m_sText,
 * restores the old procedure, removes the property and destroys the window. While m_hEdit is set,
 * GetText reads the popup and PaintText draws nothing, so m_hEdit decides where the current text
 * lives. Losing focus, hiding, removal and destruction all end editing.
 */
#include "ui/uirichedit.h"

#include "base/trace.h"
#include "ui/uimanager.h"

namespace qel::DuiLib {
namespace {
// Window property under which BeginEdit stores this pointer on the edit window; FromEditWindow
// reads it back.
constexpr wchar_t kControlProp[] = L"qel.DuiLib.RichEdit";
}  // namespace

// Defaults to one vertically centred line with an ellipsis when the label draws the text.
CRichEditUI::CRichEditUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS; }

// Ending the edit first unhooks and destroys the edit window, so EditProc is not reached through
// this object after it is gone.
CRichEditUI::~CRichEditUI() {
  EndEdit();
  if (m_hEditBrush) DeleteObject(m_hEditBrush);
}

std::wstring CRichEditUI::GetText() const {
  if (m_hEdit) {
    const int len = GetWindowTextLengthW(m_hEdit);
    // The buffer leaves room for the terminator and is then shrunk to the count GetWindowTextW
    // actually copied, which is 0 on failure.
    std::wstring text(static_cast<size_t>(len) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(m_hEdit, text.data(), len + 1)));
    return text;
  }
  return m_sText;
}

void CRichEditUI::SetText(const std::wstring& text) {
  // Text beyond m_nMaxChar is cut; a limit of 0 or less keeps the whole text. E.g. limit 5 and
  // "abcdefgh" store "abcde".
  m_sText = m_nMaxChar > 0 && text.size() > static_cast<size_t>(m_nMaxChar) ? text.substr(0, m_nMaxChar) : text;
  if (m_hEdit) SetWindowTextW(m_hEdit, m_sText.c_str());
  Invalidate();
}

void CRichEditUI::SetReadOnly(bool readOnly) {
  m_bReadOnly = readOnly;
  if (m_hEdit) SendMessageW(m_hEdit, EM_SETREADONLY, readOnly, 0);
}

void CRichEditUI::SetMaxChar(int maxChar) {
  m_nMaxChar = maxChar;
  // A limit of 0 tells the edit control to use its default maximum.
  if (m_hEdit) SendMessageW(m_hEdit, EM_SETLIMITTEXT, maxChar > 0 ? maxChar : 0, 0);
}

// Horizontal edges come from the text padding; the height is one font line (scaled size plus 4
// scaled pixels, or 16 without a font) but no more than the padded area. E.g. a padded area from
// 10 to 40 with a 20-pixel line gives 15 to 35.
RECT CRichEditUI::EditScreenRect() const {
  RECT rc = m_rcItem;
  const RECT padding = GetTextPadding();
  rc.left += padding.left;
  rc.right -= padding.right;
  // Vertically centred on the text area, one text line high.
  const int top = m_rcItem.top + padding.top, bottom = m_rcItem.bottom - padding.bottom;
  int line = 16;
  if (m_pManager) {
    if (TFontInfo* font = m_pManager->GetFontInfo(m_iFont)) line = font->scaledSize + m_pManager->ScaleValue(4);
  }
  if (line > bottom - top) line = bottom - top;
  rc.top = top + (bottom - top - line) / 2;
  rc.bottom = rc.top + line;
  if (m_pManager && m_pManager->GetPaintWindow()) {
    // Converted to screen coordinates because a WS_POPUP window is positioned relative to the
    // screen.
    MapWindowPoints(m_pManager->GetPaintWindow(), nullptr, reinterpret_cast<POINT*>(&rc), 2);
  }
  return rc;
}

void CRichEditUI::BeginEdit() {
  // Runs only while no edit is open, and only for a visible, enabled control whose manager has a
  // window.
  if (m_hEdit || !m_pManager || !m_pManager->GetPaintWindow() || !IsVisible() || !IsEnabled()) return;
  const RECT rc = EditScreenRect();
  DWORD style = WS_POPUP | ES_AUTOHSCROLL | ES_LEFT;
  if (m_bReadOnly) style |= ES_READONLY;
  // A popup owned by the paint window; WS_EX_TOOLWINDOW keeps it off the taskbar.
  m_hEdit = CreateWindowExW(WS_EX_TOOLWINDOW, L"EDIT", m_sText.c_str(), style, rc.left, rc.top,
                            rc.right - rc.left, rc.bottom - rc.top, m_pManager->GetPaintWindow(), nullptr,
                            CPaintManagerUI::GetInstance(), nullptr);
  if (!m_hEdit) {
    TraceFailure(L"CreateWindowExW(EDIT) failed\r\n");
    return;
  }
  // The property is set before subclassing so EditProc can find this control from the first
  // message it receives.
  SetPropW(m_hEdit, kControlProp, this);
  m_oldEditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(m_hEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CRichEditUI::EditProc)));
  SendMessageW(m_hEdit, WM_SETFONT, reinterpret_cast<WPARAM>(m_pManager->GetFont(m_iFont)), FALSE);
  SendMessageW(m_hEdit, EM_SETLIMITTEXT, m_nMaxChar > 0 ? m_nMaxChar : 0, 0);
  SendMessageW(m_hEdit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  const int len = GetWindowTextLengthW(m_hEdit);
  // Places the caret after the last character with nothing selected.
  SendMessageW(m_hEdit, EM_SETSEL, len, len);
  // Shown without activation so the framework's window stays active while keyboard focus moves
  // into the edit.
  ShowWindow(m_hEdit, SW_SHOWNOACTIVATE);
  ::SetFocus(m_hEdit);
  Invalidate();
}

void CRichEditUI::EndEditing() { EndEdit(); }

// m_hEdit is cleared right after the text is read, so GetText stops reading the window and any
// re-entry sees no edit in progress.
void CRichEditUI::EndEdit() {
  if (!m_hEdit) return;
  HWND edit = m_hEdit;
  m_sText = GetText();
  m_hEdit = nullptr;
  // The original procedure and the property are removed before DestroyWindow, so messages sent
  // during destruction never reach EditProc.
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_oldEditProc));
  RemovePropW(edit, kControlProp);
  // Focus goes back to the framework window only if the edit held it, leaving a focus already
  // moved elsewhere alone.
  const bool hadFocus = GetFocus() == edit;
  DestroyWindow(edit);
  if (hadFocus && m_pManager && m_pManager->GetPaintWindow()) ::SetFocus(m_pManager->GetPaintWindow());
  Invalidate();
}

CRichEditUI* CRichEditUI::FromEditWindow(HWND hwnd) {
  // Returns null for windows without the property; EditProc then falls back to DefWindowProcW.
  return hwnd ? static_cast<CRichEditUI*>(GetPropW(hwnd, kControlProp)) : nullptr;
}

void CRichEditUI::OnEditCommand(UINT code) {
  // Only EN_CHANGE is handled: the cached text is updated before "textchanged" is sent.
  if (code == EN_CHANGE) {
    m_sText = GetText();
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
  }
}

// Only the RGB parts of both colours are used. The brush is created on first use and kept until
// destruction.
HBRUSH CRichEditUI::OnEditColor(HDC hdc) {
  const DWORD text = CurrentTextColor();
  ::SetTextColor(hdc, RGB((text >> 16) & 0xFF, (text >> 8) & 0xFF, text & 0xFF));
  const COLORREF bk = RGB((m_dwEditBkColor >> 16) & 0xFF, (m_dwEditBkColor >> 8) & 0xFF, m_dwEditBkColor & 0xFF);
  ::SetBkColor(hdc, bk);
  if (!m_hEditBrush) m_hEditBrush = CreateSolidBrush(bk);
  return m_hEditBrush;
}

LRESULT CALLBACK CRichEditUI::EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CRichEditUI* self = FromEditWindow(hwnd);
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const WNDPROC old = self->m_oldEditProc;
  switch (msg) {
    case WM_KILLFOCUS:
      // Leaving the field ends editing once the focus change has settled.
      if (self->m_pManager && self->m_pManager->GetPaintWindow())
        PostMessageW(self->m_pManager->GetPaintWindow(), WM_DUI_ENDEDIT, 0, reinterpret_cast<LPARAM>(hwnd));
      break;
    case WM_KEYDOWN:
      // Tab moves to the next control, or to the previous one when Shift is held (GetKeyState is
      // negative while the key is down).
      if (wParam == VK_TAB) {
        CPaintManagerUI* manager = self->m_pManager;
        manager->SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return 0;
      }
      // Escape clears the framework focus, which ends editing through the kill-focus event.
      if (wParam == VK_ESCAPE) {
        if (self->m_pManager) self->m_pManager->SetFocus(nullptr);
        return 0;
      }
      break;
    case WM_CHAR:
      // Enter syncs m_sText and sends "return"; the character is not passed on to the edit.
      if (wParam == VK_RETURN) {
        self->m_sText = self->GetText();
        if (self->m_pManager) self->m_pManager->SendNotify(self, DUI_MSGTYPE_RETURN);
        return 0;
      }
      // The WM_CHAR for Tab and Escape is dropped as well, since those keys were already handled
      // on key-down.
      if (wParam == VK_TAB || wParam == VK_ESCAPE) return 0;
      break;
    default:
      break;
  }
  return CallWindowProcW(old, hwnd, msg, wParam, lParam);
}

// After the label moves, an open edit window follows its new text area.
void CRichEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  if (m_hEdit) {
    const RECT screen = EditScreenRect();
    SetWindowPos(m_hEdit, nullptr, screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void CRichEditUI::SetVisible(bool visible) {
  CLabelUI::SetVisible(visible);
  // Hiding the control, directly or through a parent, closes any open edit.
  if (!IsVisible()) EndEdit();
}

void CRichEditUI::SetInternVisible(bool visible) {
  CLabelUI::SetInternVisible(visible);
  if (!IsVisible()) EndEdit();
}

void CRichEditUI::OnRemove() { EndEdit(); }

void CRichEditUI::DoEvent(TEventUI& event) {
  switch (event.type) {
    case UIEVENT_SETCURSOR:
      ::SetCursor(::LoadCursorW(nullptr, IDC_IBEAM));
      return;
    case UIEVENT_SETFOCUS:
      CLabelUI::DoEvent(event);
      BeginEdit();
      return;
    case UIEVENT_KILLFOCUS:
      EndEdit();
      CLabelUI::DoEvent(event);
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // The manager gives the focus on the press; a press while editing goes to the edit window.
      if (!m_hEdit && IsFocused()) BeginEdit();
      return;
    case UIEVENT_MOUSEENTER:
      m_bHot = true;
      Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_bHot = false;
      Invalidate();
      return;
    case UIEVENT_TIMER:
    case UIEVENT_SCROLLWHEEL:
      CLabelUI::DoEvent(event);
      return;
    default:
      // Event types strictly between UIEVENT_UNUSED and UIEVENT_SETFOCUS are dropped here; all
      // others go to the label.
      if (event.type > UIEVENT_UNUSED && event.type < UIEVENT_SETFOCUS) return;
      CLabelUI::DoEvent(event);
      return;
  }
}

// Picks one state image by priority (disabled, focused, hot); if that image is empty or fails to
// draw, the normal image is drawn instead.
void CRichEditUI::PaintStatusImage(const TPaintSurface& surface) {
  bool drawn = false;
  if (!IsEnabled()) drawn = !m_sDisabledImage.empty() && DrawImage(surface, m_sDisabledImage);
  else if (IsFocused()) drawn = !m_sFocusedImage.empty() && DrawImage(surface, m_sFocusedImage);
  else if (m_bHot) drawn = !m_sHotImage.empty() && DrawImage(surface, m_sHotImage);
  if (!drawn && !m_sNormalImage.empty()) DrawImage(surface, m_sNormalImage);
}

void CRichEditUI::PaintText(const TPaintSurface& surface) {
  if (m_hEdit) return;  // the edit window shows the text
  CLabelUI::PaintText(surface);
}

bool CRichEditUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Each recognised attribute triggers a repaint; unknown names go to CLabelUI, whose result is
  // returned.
  if (name == L"readonly") SetReadOnly(ParseBoolValue(value));
  else if (name == L"maxchar") SetMaxChar(_wtoi(value.c_str()));
  else if (name == L"inset") SetTextPadding(ParseRectValue(value));
  else if (name == L"normalimage") m_sNormalImage = value;
  else if (name == L"hotimage") m_sHotImage = value;
  else if (name == L"focusedimage" || name == L"pushedimage") m_sFocusedImage = value;
  else if (name == L"disabledimage") m_sDisabledImage = value;
  else if (name == L"editbkcolor") m_dwEditBkColor = ParseColor(value);
  else if (name == L"multiline" || name == L"wantreturn" || name == L"rich" || name == L"autohscroll") {
    // Always a single line that scrolls horizontally; accepted for layout compatibility.
  } else return CLabelUI::SetAttribute(name, value);
  Invalidate();
  return true;
}

}  // namespace qel::DuiLib
