#pragma once
// The base control: position, state, texts, images, timers and attribute parsing.
#include <windows.h>

#include <string>

#include "ui/uidefine.h"
#include "ui/uirender.h"

namespace qel::DuiLib {

class CPaintManagerUI;

// Flags of CControlUI::FindControl.
enum : UINT {
  UIFIND_ALL = 0x00000000,
  UIFIND_VISIBLE = 0x00000001,
  UIFIND_ENABLED = 0x00000002,
  UIFIND_HITTEST = 0x00000004,
  UIFIND_TOP_FIRST = 0x00000008,
  UIFIND_ME_FIRST = 0x80000000,
};
using FINDCONTROLPROC = CControlUI*(CALLBACK*)(CControlUI*, LPVOID);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual std::wstring GetClass() const { return L"ControlUI"; }
  // Whether the control takes part in the caption's hit test as an active element (buttons,
  // options, edits): the caption area does not drag the window over it.
  virtual bool IsInputControl() const { return false; }

  const std::wstring& GetName() const { return m_sName; }
  void SetName(const std::wstring& name) { m_sName = name; }

  CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  CControlUI* GetParent() const { return m_pParent; }

  // Texts and user values.
  virtual std::wstring GetText() const { return m_sText; }
  virtual void SetText(const std::wstring& text);
  const std::wstring& GetToolTip() const { return m_sToolTip; }
  void SetToolTip(const std::wstring& text) { m_sToolTip = text; }
  const std::wstring& GetUserData() const { return m_sUserData; }
  void SetUserData(const std::wstring& text) { m_sUserData = text; }
  UINT_PTR GetTag() const { return m_pTag; }
  void SetTag(UINT_PTR tag) { m_pTag = tag; }

  // Appearance.
  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD argb);
  const std::wstring& GetBkImage() const { return m_sBkImage; }
  void SetBkImage(const std::wstring& image);
  const std::wstring& GetForeImage() const { return m_sForeImage; }
  void SetForeImage(const std::wstring& image);
  void SetBorderColor(DWORD argb);
  void SetBorderSize(int size);

  // Geometry. Sizes and offsets given by the layout are at 100 % and scaled by the manager.
  const RECT& GetPos() const { return m_rcItem; }
  virtual void SetPos(RECT rc, bool needInvalidate = true);
  int GetWidth() const { return m_rcItem.right - m_rcItem.left; }
  int GetHeight() const { return m_rcItem.bottom - m_rcItem.top; }
  RECT GetPadding() const;              // scaled
  void SetPadding(RECT rc);             // unscaled
  int GetFixedWidth() const;            // scaled; 0 when not fixed
  int GetFixedHeight() const;
  void SetFixedWidth(int cx);           // unscaled
  void SetFixedHeight(int cy);
  int GetMinWidth() const;
  int GetMaxWidth() const;
  int GetMinHeight() const;
  int GetMaxHeight() const;
  RECT GetFloatPos() const { return m_rcFloat; }  // unscaled, relative to the parent
  void SetFloatPos(RECT rc);
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool floating);
  // Wanted size for the space available (scaled); 0 in a dimension means "take what is left".
  virtual SIZE EstimateSize(SIZE available);

  // State.
  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  virtual void SetVisible(bool visible = true);
  virtual void SetInternVisible(bool visible = true);  // hidden by a parent (tab pages)
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return m_bMouseEnabled; }
  void SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
  bool IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
  void SetKeyboardEnabled(bool enabled) { m_bKeyboardEnabled = enabled; }
  bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  // A click by code: "click" for buttons, toggling for options. False when disabled or hidden.
  virtual bool Activate();

  // Per-control timers: each tick arrives as a "timer" notification with wParam = id.
  bool SetTimer(UINT id, UINT elapseMs);
  void KillTimer(UINT id);
  void KillTimer();

  void Invalidate();
  void NeedUpdate();        // this control's size may have changed: lay out its parent again
  void NeedParentUpdate();

  virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);

  // Events and painting (called by the paint manager).
  void Event(TEventUI& event);
  virtual void DoEvent(TEventUI& event);
  virtual bool DoPaint(const TPaintSurface& surface, const RECT& rcPaint);
  virtual void PaintBkColor(const TPaintSurface& surface);
  virtual void PaintBkImage(const TPaintSurface& surface);
  virtual void PaintStatusImage(const TPaintSurface& surface);
  virtual void PaintText(const TPaintSurface& surface);
  virtual void PaintBorder(const TPaintSurface& surface);

  // Layout attributes; false (and traced) for a name the control does not know.
  virtual bool SetAttribute(const std::wstring& name, const std::wstring& value);
  void ApplyAttributeList(const std::wstring& list);

  // Draws an image string inside m_rcItem; false when it cannot be drawn.
  bool DrawImage(const TPaintSurface& surface, const std::wstring& image, const std::wstring& modify = L"");

  // Hook for the manager when the control is being removed.
  virtual void OnRemove();

 protected:
  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  std::wstring m_sName;
  std::wstring m_sText;
  std::wstring m_sToolTip;
  std::wstring m_sUserData;
  UINT_PTR m_pTag = 0;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bMouseEnabled = true;
  bool m_bKeyboardEnabled = true;
  bool m_bFocused = false;
  bool m_bFloat = false;
  bool m_bSetPos = false;  // guards against re-entrant layout
  RECT m_rcItem{};
  RECT m_rcPaint{};
  RECT m_rcPadding{};
  RECT m_rcFloat{};
  SIZE m_cxyFixed{};
  SIZE m_cxyMin{};
  SIZE m_cxyMax{9999, 9999};
  DWORD m_dwBackColor = 0;
  DWORD m_dwBorderColor = 0;
  int m_nBorderSize = 0;
  std::wstring m_sBkImage;
  std::wstring m_sForeImage;
  std::wstring m_sCursor;
};

// Parses "#AARRGGBB" / "#RRGGBB" (alpha 255) / "0x..." colours.
DWORD ParseColor(const std::wstring& text);

}  // namespace qel::DuiLib
