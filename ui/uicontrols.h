/*
 * Declares the label, text, button, option and progress controls. CTextUI and CButtonUI derive
 * from CLabelUI, COptionUI derives from CButtonUI, and CProgressUI derives from CLabelUI. The
 * protected CurrentTextColor and CurrentFont hooks and m_uButtonState let the label's paint path
 * show button and option states. Setters that can change the control's size call NeedParentUpdate;
 * the others only Invalidate.
 */
#pragma once
// Label, Text, Button, Option (check box or radio in a group) and Progress.
#include "ui/uicontrol.h"

namespace qel::DuiLib {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();
  std::wstring GetClass() const override { return L"LabelUI"; }

  // Replaces the whole flag set, while the attribute parser edits single bits.
  void SetTextStyle(UINT style) { m_uTextStyle = style; Invalidate(); }
  UINT GetTextStyle() const { return m_uTextStyle; }
  // Colours are ARGB; 0 means unset and is drawn as opaque black.
  void SetTextColor(DWORD argb) { m_dwTextColor = argb; Invalidate(); }
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetDisabledTextColor(DWORD argb) { m_dwDisabledTextColor = argb; Invalidate(); }
  // The font id is resolved by the paint manager, where -1 falls back to its default font. A new
  // font can change the text size, so the parent lays out again.
  void SetFont(int id) { m_iFont = id; NeedParentUpdate(); }
  int GetFont() const { return m_iFont; }
  RECT GetTextPadding() const;        // scaled
  void SetTextPadding(RECT rc);       // unscaled
  // When on, EstimateSize takes the width from the measured text.
  void SetAutoCalcWidth(bool on) { m_bAutoCalcWidth = on; NeedParentUpdate(); }
  void SetText(const std::wstring& text) override;

  SIZE EstimateSize(SIZE available) override;
  void PaintText(const TPaintSurface& surface) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  // The text colour and font for the current state.
  virtual DWORD CurrentTextColor() const;
  // The base returns m_iFont in every state; CButtonUI substitutes its hot and pushed fonts.
  virtual int CurrentFont() const { return m_iFont; }

  // Default: single line, vertically centred and left-aligned, since DT_LEFT is zero.
  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  DWORD m_dwTextColor = 0;
  // Used only when its alpha byte is non-zero.
  DWORD m_dwDisabledTextColor = 0;
  // -1 means no font of its own.
  int m_iFont = -1;
  // Stored unscaled and scaled on every read.
  RECT m_rcTextPadding{};
  bool m_bAutoCalcWidth = false;
};

// Multi-line text that wraps at the control's width.
class CTextUI : public CLabelUI {
 public:
  CTextUI();
  std::wstring GetClass() const override { return L"TextUI"; }
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI();
  std::wstring GetClass() const override { return L"ButtonUI"; }
  // Together with being keyboard-enabled, enabled and visible, this makes the control a tab stop
  // in the manager's tab order.
  bool IsInputControl() const override { return true; }

  bool Activate() override;
  void SetEnabled(bool enabled = true) override;
  bool IsHot() const { return (m_uButtonState & kHot) != 0; }
  bool IsPushed() const { return (m_uButtonState & kPushed) != 0; }

  void SetNormalImage(const std::wstring& image) { m_sNormalImage = image; Invalidate(); }
  void SetHotImage(const std::wstring& image) { m_sHotImage = image; Invalidate(); }
  void SetPushedImage(const std::wstring& image) { m_sPushedImage = image; Invalidate(); }
  void SetFocusedImage(const std::wstring& image) { m_sFocusedImage = image; Invalidate(); }
  void SetDisabledImage(const std::wstring& image) { m_sDisabledImage = image; Invalidate(); }

  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(const TPaintSurface& surface) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  // Bits of m_uButtonState. Hot: the pointer is over an enabled button. Pushed: pressed with the
  // pointer inside. Captured: from a press inside until release, disabling or focus loss.
  enum : UINT { kHot = 1, kPushed = 2, kCaptured = 4 };
  DWORD CurrentTextColor() const override;
  int CurrentFont() const override;

  // A combination of the bits above; 0 is idle.
  UINT m_uButtonState = 0;
  // Each state colour is used only when its alpha byte is non-zero.
  DWORD m_dwHotTextColor = 0;
  DWORD m_dwPushedTextColor = 0;
  DWORD m_dwFocusedTextColor = 0;
  // -1 leaves that state on m_iFont.
  int m_iHotFont = -1;
  int m_iPushedFont = -1;
  std::wstring m_sNormalImage;
  std::wstring m_sHotImage;
  std::wstring m_sPushedImage;
  std::wstring m_sFocusedImage;
  std::wstring m_sDisabledImage;
  // Drawn instead of the fore image while the button is hot.
  std::wstring m_sHotForeImage;
};

// A check box; with a "group" attribute a radio button whose group has one selected option.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  std::wstring GetClass() const override { return L"OptionUI"; }

  bool IsSelected() const { return m_bSelected; }
  // Sets the state; when it changes and `triggerEvent` is true, "selectchanged" follows.
  virtual void Selected(bool selected, bool triggerEvent = true);
  const std::wstring& GetGroup() const { return m_sGroup; }
  // Changing the group does not re-check the current selection against siblings.
  void SetGroup(const std::wstring& group) { m_sGroup = group; }
  bool Activate() override;

  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void PaintStatusImage(const TPaintSurface& surface) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 protected:
  DWORD CurrentTextColor() const override;

  bool m_bSelected = false;
  std::wstring m_sGroup;
  std::wstring m_sSelectedImage;
  std::wstring m_sSelectedHotImage;
  std::wstring m_sSelectedPushedImage;
  std::wstring m_sSelectedForeImage;
  // Alpha 0 means the option has no selected colour.
  DWORD m_dwSelectedTextColor = 0;
};

class CProgressUI : public CLabelUI {
 public:
  CProgressUI();
  std::wstring GetClass() const override { return L"ProgressUI"; }

  bool IsHorizontal() const { return m_bHorizontal; }
  void SetHorizontal(bool horizontal) { m_bHorizontal = horizontal; Invalidate(); }
  int GetMinValue() const { return m_nMin; }
  void SetMinValue(int value);
  int GetMaxValue() const { return m_nMax; }
  void SetMaxValue(int value);
  int GetValue() const { return m_nValue; }
  // Clamped to the range.
  void SetValue(int value);

  void PaintStatusImage(const TPaintSurface& surface) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;

 private:
  // True fills left to right; false fills bottom to top.
  bool m_bHorizontal = true;
  // The setters keep m_nMin <= m_nMax and m_nValue inside that range.
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nValue = 0;
};

}  // namespace qel::DuiLib
