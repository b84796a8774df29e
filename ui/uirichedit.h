#pragma once
// Single-line text entry. The text is drawn by the framework; while the control has the focus a
// native EDIT window, owned by the framework's window, lies over its text area and does the
// typing, selection, clipboard and input-method work. Text changes raise "textchanged"; Enter
// raises "return".
#include "ui/uicontrols.h"

namespace qel::DuiLib {

class CRichEditUI : public CLabelUI {
 public:
  CRichEditUI();
  ~CRichEditUI() override;
  std::wstring GetClass() const override { return L"RichEditUI"; }
  bool IsInputControl() const override { return true; }

  std::wstring GetText() const override;
  void SetText(const std::wstring& text) override;
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetReadOnly(bool readOnly);
  int GetMaxChar() const { return m_nMaxChar; }
  void SetMaxChar(int maxChar);
  // The native edit window while editing, else null.
  HWND GetEditWindow() const { return m_hEdit; }

  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void DoEvent(TEventUI& event) override;
  void PaintStatusImage(const TPaintSurface& surface) override;
  void PaintText(const TPaintSurface& surface) override;
  bool SetAttribute(const std::wstring& name, const std::wstring& value) override;
  void OnRemove() override;

  // Routed by the paint manager from its window.
  static CRichEditUI* FromEditWindow(HWND hwnd);
  void OnEditCommand(UINT code);
  HBRUSH OnEditColor(HDC hdc);
  void EndEditing();

 private:
  void BeginEdit();
  void EndEdit();
  RECT EditScreenRect() const;
  static LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND m_hEdit = nullptr;
  WNDPROC m_oldEditProc = nullptr;
  HBRUSH m_hEditBrush = nullptr;
  bool m_bReadOnly = false;
  int m_nMaxChar = 255;
  bool m_bHot = false;
  DWORD m_dwEditBkColor = 0xFFFFFFFF;
  std::wstring m_sNormalImage;
  std::wstring m_sHotImage;
  std::wstring m_sFocusedImage;
  std::wstring m_sDisabledImage;
};

}  // namespace qel::DuiLib
