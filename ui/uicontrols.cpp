/*
 * Implements labels, plain text, push buttons, options (check boxes or grouped radio buttons) and
 * progress bars on top of the base control. A label draws its text inside scaled padding and asks
 * the virtual CurrentTextColor and CurrentFont hooks for the state's colour and font. Buttons feed
 * m_uButtonState from a hover, press and capture state machine in DoEvent, and options add a
 * selected flag on top of it, so the label's one paint path shows every state. The state overrides
 * return the base class's choice when their own value is unset. SetAttribute chains the same way:
 * each class handles its own names and passes the rest to its base.
 */
#include "ui/uicontrols.h"

#include <algorithm>

#include "ui/uicontainer.h"
#include "ui/uimanager.h"

namespace qel::DuiLib {

// ---------------------------------------------------------------- Label
CLabelUI::CLabelUI() = default;

// Padding is stored unscaled and scaled on every read by the manager, so a DPI change needs no
// update here; a label without a manager returns the raw value.
RECT CLabelUI::GetTextPadding() const {
  return m_pManager ? m_pManager->ScaleEdges(m_rcTextPadding) : m_rcTextPadding;
}

void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  // Padding changes the text area and, with auto width, the estimated size, so the parent is asked
  // to lay out again.
  NeedParentUpdate();
}

void CLabelUI::SetText(const std::wstring& text) {
  // Equal text returns early, skipping the base setter and any relayout.
  if (m_sText == text) return;
  CControlUI::SetText(text);
  // Only auto-width labels change size with their text, so only they ask the parent for a new
  // layout.
  if (m_bAutoCalcWidth) NeedParentUpdate();
}

// With auto width, the width becomes the measured text plus horizontal padding, replacing the base
// width, and the height is filled in only when the base estimate gave 0. Example: text 60 x 16
// with padding 4 on every side gives cx 68, and cy 24 if the base cy was 0.
SIZE CLabelUI::EstimateSize(SIZE available) {
  SIZE size = CControlUI::EstimateSize(available);
  if (m_bAutoCalcWidth && m_pManager) {
    const RECT padding = GetTextPadding();
    const SIZE text = CRenderEngine::MeasureText(m_pManager, m_sText, CurrentFont());
    size.cx = text.cx + padding.left + padding.right;
    if (size.cy == 0) size.cy = text.cy + padding.top + padding.bottom;
  }
  return size;
}

DWORD CLabelUI::CurrentTextColor() const {
  // The top byte is alpha, so a disabled colour with alpha 0 counts as unset and a disabled label
  // falls back to the normal colour.
  if (!IsEnabled() && (m_dwDisabledTextColor >> 24)) return m_dwDisabledTextColor;
  // A text colour of 0 means unset and is drawn as opaque black.
  return m_dwTextColor ? m_dwTextColor : 0xFF000000;
}

void CLabelUI::PaintText(const TPaintSurface& surface) {
  // Measuring and fonts go through the manager, so a detached label, like one with empty text,
  // draws nothing.
  if (m_sText.empty() || !m_pManager) return;
  // The text is laid out in the item rectangle shrunk by the scaled padding; m_uTextStyle decides
  // the alignment inside it.
  RECT rc = m_rcItem;
  const RECT padding = GetTextPadding();
  rc.left += padding.left;
  rc.top += padding.top;
  rc.right -= padding.right;
  rc.bottom -= padding.bottom;
  CRenderEngine::DrawText(surface, m_pManager, rc, m_sText, CurrentTextColor(), CurrentFont(), m_uTextStyle);
}

// Maps alignment keywords onto DrawText flags by substring search. For "align" the horizontal bits
// are always replaced, and "center" counts only when "vcenter" is absent. The vertical bits are
// replaced only when the value names top, vcenter or bottom, for both attributes, so align="right
// bottom" gives DT_RIGHT | DT_BOTTOM. valign="center" matches none of these and leaves the style
// unchanged. DT_LEFT and DT_TOP are zero, so clearing the other bits is what selects them.
static UINT ParseAlign(const std::wstring& value, UINT style, bool vertical) {
  if (!vertical) {
    style &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    if (value.find(L"center") != std::wstring::npos && value.find(L"vcenter") == std::wstring::npos) style |= DT_CENTER;
    else if (value.find(L"right") != std::wstring::npos) style |= DT_RIGHT;
    else style |= DT_LEFT;
  }
  if (value.find(L"top") != std::wstring::npos || value.find(L"vcenter") != std::wstring::npos ||
      value.find(L"bottom") != std::wstring::npos) {
    style &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
    if (value.find(L"vcenter") != std::wstring::npos) style |= DT_VCENTER;
    else if (value.find(L"bottom") != std::wstring::npos) style |= DT_BOTTOM;
    else style |= DT_TOP;
  }
  return style;
}

// Text-style attributes edit single bits of m_uTextStyle, so their order matters only where two of
// them touch the same bits; unknown names go to CControlUI.
bool CLabelUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"align") {
    m_uTextStyle = ParseAlign(value, m_uTextStyle, false);
  } else if (name == L"valign") {
    m_uTextStyle = ParseAlign(value, m_uTextStyle, true);
  } else if (name == L"endellipsis") {
    if (ParseBoolValue(value)) m_uTextStyle |= DT_END_ELLIPSIS;
    else m_uTextStyle &= ~DT_END_ELLIPSIS;
  } else if (name == L"wordbreak" || name == L"multiline") {
    if (ParseBoolValue(value)) {
      m_uTextStyle &= ~DT_SINGLELINE;
      m_uTextStyle |= DT_WORDBREAK;
    } else {
      m_uTextStyle |= DT_SINGLELINE;
      m_uTextStyle &= ~DT_WORDBREAK;
    }
  } else if (name == L"font") {
    // _wtoi yields 0 for non-numeric text, so a bad value selects font id 0, not the unset -1.
    SetFont(_wtoi(value.c_str()));
  } else if (name == L"textcolor") {
    SetTextColor(ParseColor(value));
  } else if (name == L"disabledtextcolor") {
    SetDisabledTextColor(ParseColor(value));
  } else if (name == L"textpadding") {
    SetTextPadding(ParseRectValue(value));
  } else if (name == L"autocalcwidth") {
    SetAutoCalcWidth(ParseBoolValue(value));
  } else {
    return CControlUI::SetAttribute(name, value);
  }
  return true;
}

// Text controls wrap by default and do not take the label's DT_SINGLELINE and DT_VCENTER.
CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

// ---------------------------------------------------------------- Button
CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

// A false result from the base Activate suppresses the "click" notification and is passed on to
// the caller.
bool CButtonUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  // Disabling clears the hot, pushed and captured bits, so a button enabled again later neither
  // looks pressed nor takes a release from an earlier press.
  if (!enabled) m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event) {
  // With the mouse disabled, events typed from MOUSEMOVE through DBLCLICK go to the parent;
  // keyboard, focus and timer events are still handled here.
  if (!IsMouseEnabled() && event.type > UIEVENT_UNUSED && event.type < UIEVENT_SCROLLWHEEL) {
    if (m_pParent) m_pParent->DoEvent(event);
    return;
  }
  switch (event.type) {
    case UIEVENT_KEYDOWN:
      // Space and Enter activate the button directly, without passing through the pushed state.
      if (event.chKey == VK_SPACE || event.chKey == VK_RETURN) {
        Activate();
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // A press inside the rectangle both pushes and captures; captured means the later moves and
      // the release belong to this press. The label handler never sees it.
      if (IsEnabled() && PtInRect(&m_rcItem, event.ptMouse)) {
        m_uButtonState |= kPushed | kCaptured;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE:
      // While captured, pushed follows whether the pointer is inside, so dragging out shows the
      // button up and dragging back shows it down; a repaint happens only on change.
      if (m_uButtonState & kCaptured) {
        const bool inside = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
        const UINT old = m_uButtonState;
        if (inside) m_uButtonState |= kPushed;
        else m_uButtonState &= ~kPushed;
        if (old != m_uButtonState) Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      // The click fires only when the release is inside the rectangle, and capture is cleared
      // either way. A release the manager sends at a point far outside therefore cancels the press
      // without a click.
      if (m_uButtonState & kCaptured) {
        const bool inside = PtInRect(&m_rcItem, event.ptMouse) != FALSE;
        m_uButtonState &= ~(kPushed | kCaptured);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      // Hot is set only while enabled; leaving clears it in any state.
      if (IsEnabled()) {
        m_uButtonState |= kHot;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      if (m_uButtonState & kHot) {
        m_uButtonState &= ~kHot;
        Invalidate();
      }
      return;
    case UIEVENT_KILLFOCUS:
      // A pushed button that loses the focus is released without a click.
      if (m_uButtonState & kCaptured) {
        m_uButtonState &= ~(kPushed | kCaptured);
        Invalidate();
      }
      // Unlike the mouse cases, focus loss goes on to the label handler after the state is
      // cleared.
      break;
    default:
      break;
  }
  // Events not consumed above, such as other keys, focus changes and timers, reach the label's
  // handler.
  CLabelUI::DoEvent(event);
}

// The priority is pushed, then hot, then focused, each only when its colour has non-zero alpha; a
// disabled button skips all three and takes the label's disabled or normal colour.
DWORD CButtonUI::CurrentTextColor() const {
  if (IsEnabled()) {
    if ((m_uButtonState & kPushed) && (m_dwPushedTextColor >> 24)) return m_dwPushedTextColor;
    if ((m_uButtonState & kHot) && (m_dwHotTextColor >> 24)) return m_dwHotTextColor;
    if (IsFocused() && (m_dwFocusedTextColor >> 24)) return m_dwFocusedTextColor;
  }
  return CLabelUI::CurrentTextColor();
}

// Font ids below 0 mean unset, and both state fonts start at -1, so an unset state font falls
// through to m_iFont.
int CButtonUI::CurrentFont() const {
  if (IsEnabled()) {
    if ((m_uButtonState & kPushed) && m_iPushedFont >= 0) return m_iPushedFont;
    if ((m_uButtonState & kHot) && m_iHotFont >= 0) return m_iHotFont;
  }
  return m_iFont;
}

// At most one state image is tried, chosen in the order disabled, pushed, hot, focused; if it is
// unset or DrawImage returns false, the normal image is drawn instead. A fore image goes on top
// last, and while hot the hot fore image replaces the plain one.
void CButtonUI::PaintStatusImage(const TPaintSurface& surface) {
  bool drawn = false;
  if (!IsEnabled()) {
    drawn = !m_sDisabledImage.empty() && DrawImage(surface, m_sDisabledImage);
  } else if (m_uButtonState & kPushed) {
    drawn = !m_sPushedImage.empty() && DrawImage(surface, m_sPushedImage);
  } else if (m_uButtonState & kHot) {
    drawn = !m_sHotImage.empty() && DrawImage(surface, m_sHotImage);
  } else if (IsFocused()) {
    drawn = !m_sFocusedImage.empty() && DrawImage(surface, m_sFocusedImage);
  }
  if (!drawn && !m_sNormalImage.empty()) DrawImage(surface, m_sNormalImage);
  if ((m_uButtonState & kHot) && !m_sHotForeImage.empty()) DrawImage(surface, m_sHotForeImage);
  else if (!m_sForeImage.empty()) DrawImage(surface, m_sForeImage);
}

// The image attributes go through setters that repaint; the hot fore image, the state colours and
// the state fonts are stored without a repaint.
bool CButtonUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"normalimage") SetNormalImage(value);
  else if (name == L"hotimage") SetHotImage(value);
  else if (name == L"pushedimage") SetPushedImage(value);
  else if (name == L"focusedimage") SetFocusedImage(value);
  else if (name == L"disabledimage") SetDisabledImage(value);
  else if (name == L"hotforeimage") m_sHotForeImage = value;
  else if (name == L"hottextcolor") m_dwHotTextColor = ParseColor(value);
  else if (name == L"pushedtextcolor") m_dwPushedTextColor = ParseColor(value);
  else if (name == L"focusedtextcolor") m_dwFocusedTextColor = ParseColor(value);
  else if (name == L"hotfont") m_iHotFont = _wtoi(value.c_str());
  else if (name == L"pushedfont") m_iPushedFont = _wtoi(value.c_str());
  else return CLabelUI::SetAttribute(name, value);
  return true;
}

// ---------------------------------------------------------------- Option
COptionUI::~COptionUI() = default;

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  CButtonUI::SetManager(manager, parent, init);
}

void COptionUI::Selected(bool selected, bool triggerEvent) {
  // An unchanged state returns early, which also ends the recursion below, since unselecting a
  // sibling that is already unselected does nothing.
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  // Exclusivity covers only options that are direct children of the same container; options of the
  // same group elsewhere in the tree are untouched. Each sibling unselected here sends its own
  // "selectchanged" first, when triggerEvent is set.
  if (m_bSelected && !m_sGroup.empty()) {
    // One selected option per group among the siblings.
    if (auto* container = dynamic_cast<CContainerUI*>(m_pParent)) {
      // A parent that is not a container, or no parent, skips the exclusivity step.
      for (int i = 0; i < container->GetCount(); ++i) {
        auto* other = dynamic_cast<COptionUI*>(container->GetItemAt(i));
        if (other && other != this && other->m_sGroup == m_sGroup) other->Selected(false, triggerEvent);
      }
    }
  }
  Invalidate();
  if (triggerEvent && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CControlUI::Activate()) return false;
  // A grouped option only ever selects on activation, so clicking a selected radio keeps it
  // selected; an ungrouped one toggles. "click" is sent after "selectchanged".
  if (!m_sGroup.empty()) Selected(true);
  else Selected(!m_bSelected);
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

DWORD COptionUI::CurrentTextColor() const {
  // While enabled, the selected colour wins over every button state if its alpha is non-zero.
  if (m_bSelected && IsEnabled() && (m_dwSelectedTextColor >> 24)) return m_dwSelectedTextColor;
  return CButtonUI::CurrentTextColor();
}

// A selected option tries the pushed and then the hot selected image while enabled, then the plain
// selected image. If one draws, the selected fore image goes on top and the button's images are
// skipped entirely. If none draws, it paints like an unselected button.
void COptionUI::PaintStatusImage(const TPaintSurface& surface) {
  if (m_bSelected) {
    bool drawn = false;
    if (IsEnabled()) {
      if ((m_uButtonState & kPushed) && !m_sSelectedPushedImage.empty()) drawn = DrawImage(surface, m_sSelectedPushedImage);
      else if ((m_uButtonState & kHot) && !m_sSelectedHotImage.empty()) drawn = DrawImage(surface, m_sSelectedHotImage);
    }
    if (!drawn && !m_sSelectedImage.empty()) drawn = DrawImage(surface, m_sSelectedImage);
    if (drawn) {
      if (!m_sSelectedForeImage.empty()) DrawImage(surface, m_sSelectedForeImage);
      return;
    }
  }
  CButtonUI::PaintStatusImage(surface);
}

bool COptionUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Selected reads m_sGroup when it runs, so "group" must come before "selected" in the attribute
  // list for a markup selection to unselect siblings; a markup selection sends no notification.
  if (name == L"group") SetGroup(value);
  else if (name == L"selected") Selected(ParseBoolValue(value), false);
  else if (name == L"selectedimage") m_sSelectedImage = value;
  else if (name == L"selectedhotimage") m_sSelectedHotImage = value;
  else if (name == L"selectedpushedimage") m_sSelectedPushedImage = value;
  else if (name == L"selectedforeimage") m_sSelectedForeImage = value;
  else if (name == L"selectedtextcolor") m_dwSelectedTextColor = ParseColor(value);
  else return CButtonUI::SetAttribute(name, value);
  // Every attribute handled here repaints, including "group", whose setter does not.
  Invalidate();
  return true;
}

// ---------------------------------------------------------------- Progress
CProgressUI::CProgressUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

void CProgressUI::SetMinValue(int value) {
  // Raising the minimum above the maximum drags the maximum with it, and the value is clamped
  // again. Example: range 0..100 with value 50, then SetMinValue(150), gives range 150..150 and
  // value 150.
  m_nMin = value;
  if (m_nMax < m_nMin) m_nMax = m_nMin;
  SetValue(m_nValue);
  Invalidate();
}

void CProgressUI::SetMaxValue(int value) {
  // A maximum below the minimum is raised to the minimum, so the range can shrink to one value but
  // never invert.
  m_nMax = value < m_nMin ? m_nMin : value;
  SetValue(m_nValue);
  Invalidate();
}

void CProgressUI::SetValue(int value) {
  // std::clamp needs min <= max, which the two setters keep. When clamping leaves the value as it
  // was, the early return skips the repaint.
  value = std::clamp(value, m_nMin, m_nMax);
  if (value == m_nValue) return;
  m_nValue = value;
  Invalidate();
}

void CProgressUI::PaintStatusImage(const TPaintSurface& surface) {
  // A range of one value draws nothing, which also keeps the division below off zero.
  if (m_sForeImage.empty() || m_nMax <= m_nMin) return;
  RECT filled = m_rcItem;
  // The products are taken in long long so a wide range times a large rectangle cannot overflow
  // int. Example: range 0..100, value 25, width 200 gives 200 * 25 / 100 = 50 pixels, filled from
  // the left; a vertical bar fills from the bottom.
  const long long span = m_nMax - m_nMin, done = m_nValue - m_nMin;
  if (m_bHorizontal) {
    filled.right = filled.left + static_cast<LONG>((filled.right - filled.left) * done / span);
  } else {
    filled.top = filled.bottom - static_cast<LONG>((filled.bottom - filled.top) * done / span);
  }
  // An empty filled part, such as a value at the minimum, draws nothing.
  if (filled.right <= filled.left || filled.bottom <= filled.top) return;
  // The fore image is laid into the filled part (its corners keep their size).
  CRenderEngine::DrawImageString(surface, m_pManager, filled, m_sForeImage);
}

// Order matters: "min" and "max" re-clamp the current value, and "value" is clamped by the range
// set so far. For example, value="150" before max="200" gives 100, clamped by the default range
// 0..100.
bool CProgressUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"hor") SetHorizontal(ParseBoolValue(value));
  else if (name == L"min") SetMinValue(_wtoi(value.c_str()));
  else if (name == L"max") SetMaxValue(_wtoi(value.c_str()));
  else if (name == L"value") SetValue(_wtoi(value.c_str()));
  else return CLabelUI::SetAttribute(name, value);
  return true;
}

}  // namespace qel::DuiLib
