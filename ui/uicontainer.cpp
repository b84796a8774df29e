/*
 * Container controls that own their children and lay them out. CContainerUI holds the children in
 * m_items and deletes them when they are removed or when it is destroyed. It passes manager and
 * visibility changes down, finds controls by walking its children, and paints children clipped to
 * itself with floating ones last. Its SetPos gives each child the inset content area minus that
 * child's padding. The vertical and horizontal layouts instead share one line of space through
 * LayoutLine, and the tab layout shows and positions only its selected child.
 */
#include "ui/uicontainer.h"

#include <algorithm>

#include "base/trace.h"
#include "ui/uimanager.h"

namespace qel::DuiLib {

// The container owns its children, so each one is deleted here.
CContainerUI::~CContainerUI() {
  for (CControlUI* item : m_items) delete item;
  m_items.clear();
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  // Out-of-range indexes, negative ones included, give null.
  if (index < 0 || index >= GetCount()) return nullptr;
  return m_items[static_cast<size_t>(index)];
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  const auto it = std::find(m_items.begin(), m_items.end(), control);
  // Gives -1 when the control is not a direct child.
  return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  // index may equal the count, which appends. A null control or any other index is refused, and
  // the caller keeps ownership.
  if (!control || index < 0 || index > GetCount()) return false;
  // The child gets this container as parent and the container's manager, and is initialised only
  // when that manager exists.
  control->SetManager(m_pManager, this, m_pManager != nullptr);
  // A child added to a hidden container is hidden through its inherited visibility.
  if (!IsVisible()) control->SetInternVisible(false);
  m_items.insert(m_items.begin() + index, control);
  NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control) {
  const int index = GetItemIndex(control);
  if (index < 0) return false;
  m_items.erase(m_items.begin() + index);
  // The control is deleted, not handed back. A control that is not a child is left alone and false
  // is returned.
  delete control;
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  // m_items is emptied before any child is deleted, so it never holds a deleted pointer while the
  // destructors run.
  items.swap(m_items);
  for (CControlUI* item : items) delete item;
  NeedUpdate();
}

// Inset and child padding are stored unscaled and scaled by the manager on each read, so a later
// scale change applies without setting them again.
RECT CContainerUI::GetInset() const { return m_pManager ? m_pManager->ScaleEdges(m_rcInset) : m_rcInset; }
void CContainerUI::SetInset(RECT rc) {
  m_rcInset = rc;
  NeedUpdate();
}
int CContainerUI::GetChildPadding() const { return m_pManager ? m_pManager->ScaleValue(m_iChildPadding) : m_iChildPadding; }
void CContainerUI::SetChildPadding(int padding) {
  m_iChildPadding = padding;
  NeedUpdate();
}

namespace {
// data carries the wanted name as a std::wstring.
CControlUI* CALLBACK FindByName(CControlUI* control, LPVOID data) {
  return control->GetName() == *static_cast<const std::wstring*>(data) ? control : nullptr;
}
}  // namespace

// Searches each child's subtree in order with UIFIND_ALL and returns the first match; the
// container itself is not compared.
CControlUI* CContainerUI::FindSubControl(const std::wstring& name) {
  for (CControlUI* item : m_items) {
    if (CControlUI* found = item->FindControl(FindByName, const_cast<std::wstring*>(&name), UIFIND_ALL)) return found;
  }
  return nullptr;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // Children are attached first, with this container as their parent, and then the container
  // itself.
  for (CControlUI* item : m_items) item->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

void CContainerUI::SetVisible(bool visible) {
  // When visibility is already as asked, nothing changes and the children are not touched.
  if (m_bVisible == visible) return;
  CControlUI::SetVisible(visible);
  // Children keep their own visible flag and follow the container's effective visibility through
  // SetInternVisible.
  for (CControlUI* item : m_items) item->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* item : m_items) item->SetInternVisible(IsVisible());
}

// An inset larger than the rectangle collapses it to zero width or height at the left or top edge:
// {0,0,10,10} with inset {4,0,8,0} gives left 4 and right 4.
RECT CContainerUI::ContentRect(RECT rc) const {
  const RECT inset = GetInset();
  rc.left += inset.left;
  rc.top += inset.top;
  rc.right -= inset.right;
  rc.bottom -= inset.bottom;
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// The float position is an offset from this container's top-left corner, scaled by the manager. A
// zero or negative width or height there falls back to the child's fixed size. Without a manager,
// offset {10,5,0,0} and fixed width 40 put the left edge 10 to the right of the container and the
// right edge 40 beyond that.
void CContainerUI::SetFloatPos(int index) {
  CControlUI* control = GetItemAt(index);
  if (!control || !control->IsVisible()) return;
  RECT pos = control->GetFloatPos();
  if (m_pManager) pos = m_pManager->ScaleRect(pos);
  const int width = pos.right - pos.left > 0 ? pos.right - pos.left : control->GetFixedWidth();
  const int height = pos.bottom - pos.top > 0 ? pos.bottom - pos.top : control->GetFixedHeight();
  RECT rc{m_rcItem.left + pos.left, m_rcItem.top + pos.top, 0, 0};
  rc.right = rc.left + width;
  rc.bottom = rc.top + height;
  control->SetPos(rc, false);
}

// The plain container stacks every visible non-floating child over the same content area, each one
// shrunk by its own padding.
void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  const RECT content = ContentRect(m_rcItem);
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = m_items[static_cast<size_t>(i)];
    if (!item->IsVisible()) continue;
    if (item->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const RECT padding = item->GetPadding();
    RECT child{content.left + padding.left, content.top + padding.top, content.right - padding.right,
               content.bottom - padding.bottom};
    item->SetPos(child, false);
  }
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  // Each requested flag can rule out this whole subtree before any child is asked; with
  // UIFIND_HITTEST, data must point at a POINT.
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST) && !PtInRect(&m_rcItem, *static_cast<const POINT*>(data))) return nullptr;
  // UIFIND_ME_FIRST tests the container before its children and, having tested it, not again after
  // them. Otherwise children come first and the container last.
  if (flags & UIFIND_ME_FIRST) {
    if (CControlUI* me = CControlUI::FindControl(proc, data, flags)) return me;
  }
  if (flags & UIFIND_TOP_FIRST) {
    // Front to back: floating children are above the others, later ones above earlier ones.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        // Pass 0 takes the floating children and pass 1 the others, each from last to first.
        if ((*it)->IsFloat() != (pass == 0)) continue;
        if (CControlUI* found = (*it)->FindControl(proc, data, flags)) return found;
      }
    }
  } else {
    for (CControlUI* item : m_items) {
      if (CControlUI* found = item->FindControl(proc, data, flags)) return found;
    }
  }
  if (flags & UIFIND_ME_FIRST) return nullptr;
  return CControlUI::FindControl(proc, data, flags);
}

bool CContainerUI::DoPaint(const TPaintSurface& surface, const RECT& rcPaint) {
  RECT rcTemp;
  // No part of the container lies inside the paint rectangle; true is still returned.
  if (!IntersectRect(&rcTemp, &rcPaint, &m_rcItem)) return true;
  // Parent first, then children clipped to the container; floating children last (on top).
  const int saved = SaveDC(surface.hdc);
  IntersectClipRect(surface.hdc, rcTemp.left, rcTemp.top, rcTemp.right, rcTemp.bottom);
  CControlUI::DoPaint(surface, rcPaint);
  // Pass 0 paints the non-floating children and pass 1 the floating ones, so floats land on top.
  for (int pass = 0; pass < 2; ++pass) {
    for (CControlUI* item : m_items) {
      if (!item->IsVisible() || item->IsFloat() != (pass == 1)) continue;
      RECT childPaint;
      const RECT itemRect = item->GetPos();
      if (!IntersectRect(&childPaint, &rcTemp, &itemRect)) continue;
      // Each child gets its own saved clip, restored after it, so one child's clip does not narrow
      // the next.
      const int childSaved = SaveDC(surface.hdc);
      IntersectClipRect(surface.hdc, childPaint.left, childPaint.top, childPaint.right, childPaint.bottom);
      item->DoPaint(surface, childPaint);
      RestoreDC(surface.hdc, childSaved);
    }
  }
  RestoreDC(surface.hdc, saved);
  return true;
}

void CContainerUI::DoEvent(TEventUI& event) { CControlUI::DoEvent(event); }

bool CContainerUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"inset") {
    SetInset(ParseRectValue(value));
  } else if (name == L"childpadding") {
    SetChildPadding(_wtoi(value.c_str()));
  } else if (name == L"childalign") {
    // Any childalign value other than "center" and "right" means left; any childvalign value other
    // than "vcenter" and "bottom" means top.
    SetChildAlign(value == L"center" ? DT_CENTER : value == L"right" ? DT_RIGHT : DT_LEFT);
  } else if (name == L"childvalign") {
    SetChildVAlign(value == L"vcenter" ? DT_VCENTER : value == L"bottom" ? DT_BOTTOM : DT_TOP);
  } else {
    // Other names go to the base control, whose result is returned.
    return CControlUI::SetAttribute(name, value);
  }
  return true;
}

namespace {
int Clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }
}  // namespace

// Lays the children out in one line, vertical or horizontal, in two passes over the same size
// estimates.
void CContainerUI::LayoutLine(bool vertical) {
  const RECT content = ContentRect(m_rcItem);
  const SIZE room{content.right - content.left, content.bottom - content.top};
  // "Along" is the layout's direction, "across" the other one.
  const int available = vertical ? room.cy : room.cx;
  const int across = vertical ? room.cx : room.cy;
  const int childPadding = GetChildPadding();
  auto alongOf = [vertical](SIZE s) { return vertical ? s.cy : s.cx; };
  auto acrossOf = [vertical](SIZE s) { return vertical ? s.cx : s.cy; };
  auto minAlong = [vertical](CControlUI* c) { return vertical ? c->GetMinHeight() : c->GetMinWidth(); };
  auto maxAlong = [vertical](CControlUI* c) { return vertical ? c->GetMaxHeight() : c->GetMaxWidth(); };
  auto minAcross = [vertical](CControlUI* c) { return vertical ? c->GetMinWidth() : c->GetMinHeight(); };
  auto maxAcross = [vertical](CControlUI* c) { return vertical ? c->GetMaxWidth() : c->GetMaxHeight(); };
  auto before = [vertical](const RECT& p) { return vertical ? p.top : p.left; };
  auto after = [vertical](const RECT& p) { return vertical ? p.bottom : p.right; };
  auto acrossBefore = [vertical](const RECT& p) { return vertical ? p.left : p.top; };
  auto acrossAfter = [vertical](const RECT& p) { return vertical ? p.right : p.bottom; };

  // First pass: fixed sizes, paddings and the number of controls that share the rest.
  int fixed = 0, adjustable = 0, visible = 0;
  for (CControlUI* item : m_items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    // A child whose estimate along the line is 0 is adjustable: it counts its minimum now and gets
    // a share of what is left later.
    const int want = alongOf(item->EstimateSize(room));
    if (want == 0) {
      ++adjustable;
      fixed += minAlong(item);
    } else {
      fixed += Clamp(want, minAlong(item), maxAlong(item));
    }
    const RECT padding = item->GetPadding();
    fixed += before(padding) + after(padding);
    ++visible;
  }
  // Child padding goes only between visible, non-floating children.
  if (visible > 1) fixed += (visible - 1) * childPadding;
  // The leftover is split evenly, and the remainder goes one pixel each to the first adjustable
  // children: 101 pixels left for 3 gives 34, 34 and 33 above their minimums. If fixed sizes
  // exceed the space, the share is 0 and children run past the content area.
  const int share = adjustable > 0 ? (std::max)(0, available - fixed) / adjustable : 0;
  int remainder = adjustable > 0 ? (std::max)(0, available - fixed) % adjustable : 0;

  // Fixed-size children across the direction: DT_CENTER/DT_RIGHT (vertical) or
  // DT_VCENTER/DT_BOTTOM (horizontal) move them from the start.
  const bool centre = vertical ? m_uChildAlign == DT_CENTER : m_uChildVAlign == DT_VCENTER;
  const bool end = vertical ? m_uChildAlign == DT_RIGHT : m_uChildVAlign == DT_BOTTOM;
  int pos = vertical ? content.top : content.left;
  const int acrossStart = vertical ? content.left : content.top;
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = m_items[static_cast<size_t>(i)];
    if (!item->IsVisible()) continue;
    if (item->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const RECT padding = item->GetPadding();
    const SIZE want = item->EstimateSize(room);
    int length;
    if (alongOf(want) == 0) {
      length = share + minAlong(item);
      if (remainder > 0) {
        ++length;
        --remainder;
      }
      // The share is clamped to the child's limits, so a maximum can leave part of the line
      // unused.
      length = Clamp(length, minAlong(item), maxAlong(item));
    } else {
      length = Clamp(alongOf(want), minAlong(item), maxAlong(item));
    }
    const int space = across - acrossBefore(padding) - acrossAfter(padding);
    // A zero estimate across fills the space between the paddings; a nonzero one is clamped and
    // then aligned.
    const int thickness = acrossOf(want) == 0 ? space : Clamp(acrossOf(want), minAcross(item), maxAcross(item));
    int start = acrossStart + acrossBefore(padding);
    if (acrossOf(want) != 0) {
      // With 50 pixels across and a thickness of 20, centring moves the start by 15 and end
      // alignment moves it by 30.
      if (centre) start += (space - thickness) / 2;
      else if (end) start += space - thickness;
    }
    pos += before(padding);
    item->SetPos(vertical ? RECT{start, pos, start + thickness, pos + length}
                          : RECT{pos, start, pos + length, start + thickness},
                 false);
    // Child padding is added after every child, the last included, which only moves a position no
    // longer used.
    pos += length + after(padding) + childPadding;
  }
}

void CVerticalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  // CControlUI::SetPos is called rather than CContainerUI::SetPos, so the stacked placement is
  // skipped and LayoutLine alone places the children.
  CControlUI::SetPos(rc, needInvalidate);
  LayoutLine(true);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  LayoutLine(false);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  const int added = GetItemIndex(control);
  // The added child becomes current when its index equals the selectedid seen before that child
  // existed, or when nothing is selected, no selectedid is pending and the child is visible. An
  // insert at or before the current index shifts that index.
  if (added == m_iInitSel || (m_iCurSel == -1 && m_iInitSel < 0 && control->IsVisible())) {
    m_iCurSel = added;
  } else if (index <= m_iCurSel) {
    ++m_iCurSel;
  }
  // Only the current child stays visible; with no current child, all of them are hidden.
  for (int i = 0; i < GetCount(); ++i) m_items[static_cast<size_t>(i)]->SetVisible(i == m_iCurSel);
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  // The index is taken before the base Remove deletes the control.
  const int index = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  if (index == m_iCurSel) {
    // Removing the current child selects the first remaining one, without a notification.
    m_iCurSel = -1;
    if (GetCount() > 0) SelectItem(0, false);
  } else if (index < m_iCurSel) {
    --m_iCurSel;
  }
  return true;
}

void CTabLayoutUI::RemoveAll() {
  // Selection is reset first; a pending selectedid stays.
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index, bool triggerEvent) {
  if (index < 0 || index >= GetCount()) return false;
  // Reselecting the current child succeeds without a notification.
  if (index == m_iCurSel) return true;
  const int old = m_iCurSel;
  m_iCurSel = index;
  for (int i = 0; i < GetCount(); ++i) m_items[static_cast<size_t>(i)]->SetVisible(i == index);
  NeedUpdate();
  // The notification carries the new index as WPARAM and the previous one, -1 when there was none,
  // as LPARAM.
  if (m_pManager && triggerEvent) m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(index), old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool triggerEvent) {
  const int index = GetItemIndex(control);
  return index >= 0 && SelectItem(index, triggerEvent);
}

void CTabLayoutUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  const RECT content = ContentRect(m_rcItem);
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* item = m_items[static_cast<size_t>(i)];
    // Only the current child is positioned; the others are hidden and keep their old rectangles.
    if (i != m_iCurSel || !item->IsVisible()) continue;
    if (item->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    const RECT padding = item->GetPadding();
    item->SetPos(RECT{content.left + padding.left, content.top + padding.top, content.right - padding.right,
                      content.bottom - padding.bottom},
                 false);
  }
}

bool CTabLayoutUI::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid") {
    // An index not yet present is remembered and applied by AddAt when that child arrives:
    // selectedid="2" on an empty tab selects the third child added.
    const int index = _wtoi(value.c_str());
    if (index < GetCount()) SelectItem(index, false);
    else m_iInitSel = index;
    return true;
  }
  return CContainerUI::SetAttribute(name, value);
}

}  // namespace qel::DuiLib
