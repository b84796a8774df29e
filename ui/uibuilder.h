#pragma once
// Builds a control tree from an XML layout of the skin. The root element "Window" carries the
// window's attributes; "Font", "Default" and "Include" elements come before the one control tree.
#include <string>

#include "ui/uidefine.h"

namespace qel::DuiLib {

class CControlUI;
class CPaintManagerUI;

class CDialogBuilder {
 public:
  // Deepest control nesting a layout may have.
  static constexpr int kMaxDepth = 64;

  // Loads `xmlFile` (from the skin archive or folder, or a resource of type `type`) and returns
  // the root control, owned by the caller until attached to a paint manager. Null on failure;
  // GetError then says why.
  CControlUI* Create(const std::wstring& xmlFile, const std::wstring& type = L"",
                     IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                     CControlUI* parent = nullptr);
  // The same from XML text (UTF-8).
  CControlUI* CreateFromText(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                             CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  const std::wstring& GetError() const { return m_sError; }

  // A control of a built-in class ("Button", "VerticalLayout", ...), or null.
  static CControlUI* CreateBuiltinControl(const std::wstring& className);

 private:
  std::wstring m_sError;
};

}  // namespace qel::DuiLib
