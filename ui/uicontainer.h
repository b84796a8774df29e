#pragma once
// Containers: a plain container (children fill it), vertical and horizontal layouts, and a tab
// layout that shows one child at a time. Floating children are placed by their "pos" relative to
// the container, painted above the others and hit first.
#include <vector>

#include "ui/uicontrol.h"

namespace qel::DuiLib {

class CContainerUI : public CControlUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  std::wstring GetClass() const override { return L"ContainerUI"; }

  int GetCount() const { return static_cast<int>(m_items.size()); }
  CControlUI* GetItemAt(int index) const;
  int GetItemIndex(CControlUI* control) const;
  // The container owns its children and deletes them.
  virtual bool Add(CControlUI* control);
  virtual bool AddAt(CControlUI* control, int index);
  virtual bool Remove(CControlUI* control);
  virtual void RemoveAll();

  RECT GetInset() const;       // scaled
  void SetInset(RECT rc);      // unscaled
  int GetChildPadding() const; // scaled
  void SetChildPadding(int padding);
  // Placement of fixed-size children across the layout's direction: DT_LEFT/DT_CENTER/DT_RIGHT
  // (vertical layouts), DT_TOP/DT_VCENTER/DT_BOTTOM (horizontal layouts).
  void SetChildAlign(UINT align) { m_uChildAlign = align; NeedUpdate(); }
  void SetChildVAlign(UINT align) { m_uChildVAlign = align; NeedUpdate(); }

  // A descendant by name (the container itself excluded); null when none.
  CControlUI* FindSubControl(const std::wstring& name);

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;
  bool DoPaint(const TPaintSurface& surface, const RECT& rcPaint) override;
  void DoEvent(TEventUI& event) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  void SetFloatPos(int index);  // places a floating child
  RECT ContentRect(RECT rc) const;  // rc without the inset
  // Lays the children out in a column (vertical) or a row: fixed sizes first, free children
  // share what is left (the first ones take the odd pixels), floating children by their pos.
  void LayoutLine(bool vertical);

  std::vector<CControlUI*> m_items;
  RECT m_rcInset{};
  int m_iChildPadding = 0;
  UINT m_uChildAlign = DT_LEFT;
  UINT m_uChildVAlign = DT_TOP;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"VerticalLayoutUI"; }
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"HorizontalLayoutUI"; }
  void SetPos(RECT rc, bool needInvalidate = true) override;
};

class CTabLayoutUI : public CContainerUI {
 public:
  std::wstring GetClass() const override { return L"TabLayoutUI"; }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  // Shows one child; with `triggerEvent` a "tabselect" notification (wParam new, lParam old)
  // follows. False for an index out of range.
  bool SelectItem(int index, bool triggerEvent = true);
  bool SelectItem(CControlUI* control, bool triggerEvent = true);
  void SetPos(RECT rc, bool needInvalidate = true) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  int m_iCurSel = -1;
  int m_iInitSel = -1;  // "selectedid" naming a child not yet added
};

}  // namespace qel::DuiLib
