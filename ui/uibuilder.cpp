/*
 * Turns an XML layout of the skin into a tree of controls. CDialogBuilder::Create and
 * CreateFromText each make a TreeBuilder that writes its error text into the builder's m_sError,
 * and parse the document with pugixml. A "Window" root goes to BuildWindow, whose attributes,
 * fonts and defaults reach the paint manager before the first control element becomes the tree;
 * any other root goes straight to BuildControl. Each control is made by CreateBuiltinControl or
 * else the callback, then given the manager, the manager's default attributes for its class, its
 * own attributes and its children. Include elements splice in other skin files up to eight levels
 * deep.
 */
#include "ui/uibuilder.h"

#include <pugixml.hpp>

#include <memory>

#include "base/strconv.h"
#include "base/trace.h"
#include "ui/uicontainer.h"
#include "ui/uicontrols.h"
#include "ui/uimanager.h"
#include "ui/uirichedit.h"

namespace qel::DuiLib {
namespace {

// Includes may nest this many levels; a deeper one fails the whole build.
constexpr int kMaxIncludeDepth = 8;

// A null string from pugixml becomes an empty wide string.
std::wstring Wide(const char* text) { return Utf8ToWide(text ? text : ""); }

// Does the work of one Create or CreateFromText call. error_ refers to the builder's own message,
// which the failing step sets.
class TreeBuilder {
 public:
  TreeBuilder(IDialogBuilderCallback* callback, CPaintManagerUI* manager, std::wstring& error)
      : callback_(callback), manager_(manager), error_(error) {}

  bool LoadDocument(const std::wstring& name, const std::wstring& type, pugi::xml_document& doc) {
    std::string bytes;
    if (!CPaintManagerUI::ReadSkinFile(name, bytes, type)) {
      error_ = L"cannot read " + name;
      return false;
    }
    return ParseDocument(bytes, name, doc);
  }

  bool ParseDocument(const std::string& bytes, const std::wstring& name, pugi::xml_document& doc) {
    const pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default,
                                                          pugi::encoding_auto);
    if (!result) {
      // The message names the file, pugixml's description and the byte offset where parsing
      // stopped.
      error_ = name + L": " + Wide(result.description()) + L" at offset " + std::to_wstring(result.offset);
      return false;
    }
    return true;
  }

  // The "Window" element: window attributes, fonts, defaults, includes and the control tree.
  CControlUI* BuildWindow(const pugi::xml_node& root, CControlUI* parent) {
    // Every attribute of the Window element goes to the manager before any child is built.
    if (manager_) {
      for (const pugi::xml_attribute& a : root.attributes())
        manager_->SetWindowAttribute(Wide(a.name()), Wide(a.value()));
    }
    CControlUI* tree = nullptr;
    // On failure the partly built tree is freed here, since no caller holds it yet.
    if (!BuildWindowChildren(root, parent, tree, 0)) {
      delete tree;
      return nullptr;
    }
    if (!tree && error_.empty()) error_ = L"the layout has no control";
    return tree;
  }

  // Walks the children in document order: fonts and defaults go to the manager, includes are read
  // in place, and the first control element becomes the tree. tree is shared across includes, so a
  // control from an included file can be that first one.
  bool BuildWindowChildren(const pugi::xml_node& node, CControlUI* parent, CControlUI*& tree, int includeDepth) {
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      const std::string name = child.name();
      if (name == "Font") {
        AddFont(child);
      } else if (name == "Default") {
        if (manager_) manager_->AddDefaultAttributeList(Wide(child.attribute("name").value()), Wide(child.attribute("value").value()));
      } else if (name == "Image" || name == "Style") {
        // Preloading hints: images are loaded on first use.
      } else if (name == "Include") {
        pugi::xml_document included;
        if (!OpenInclude(child, includeDepth, included)) return false;
        const pugi::xml_node includedRoot = included.document_element();
        const std::string rootName = includedRoot.name();
        // BuildWindowChildren looks only at children, so a lone Font or Default root is copied
        // into a wrapper document to be seen as a child. Any other root's children are read as if
        // written in place of the Include.
        if (rootName == "Font" || rootName == "Default") {
          pugi::xml_document wrapper;
          wrapper.append_copy(includedRoot);
          if (!BuildWindowChildren(wrapper, parent, tree, includeDepth + 1)) return false;
        } else if (!BuildWindowChildren(includedRoot, parent, tree, includeDepth + 1)) {
          return false;
        }
      } else if (!tree) {
        // Control depth starts at 1 for the tree's root.
        CControlUI* control = nullptr;
        if (!BuildControl(child, parent, control, 1, includeDepth)) return false;
        tree = control;
      } else {
        TraceLine(L"ui: the layout has a second control tree (%s); it is ignored\r\n", Wide(child.name()).c_str());
      }
    }
    return true;
  }

  bool OpenInclude(const pugi::xml_node& node, int includeDepth, pugi::xml_document& doc) {
    // includeDepth counts the includes already open around this one; reaching kMaxIncludeDepth
    // fails the build, which also ends a file that includes itself.
    if (includeDepth >= kMaxIncludeDepth) {
      error_ = L"includes nested too deep";
      return false;
    }
    const std::wstring source = Wide(node.attribute("source").value());
    if (source.empty()) {
      error_ = L"an Include without source";
      return false;
    }
    // An included file is read with an empty resource type.
    return LoadDocument(source, L"", doc);
  }

  void AddFont(const pugi::xml_node& node) {
    if (!manager_) return;
    // Missing attributes fall back to id -1, the "font" attribute when "name" is absent, size 12,
    // and false for each flag, since an absent attribute reads as empty text.
    const int id = node.attribute("id").as_int(-1);
    std::wstring face = Wide(node.attribute("name").value());
    if (face.empty()) face = Wide(node.attribute("font").value());
    const int size = node.attribute("size").as_int(12);
    const auto flag = [&node](const char* name) { return ParseBoolValue(Wide(node.attribute(name).value())); };
    manager_->AddFont(id, face, size, flag("bold"), flag("underline"), flag("italic"), flag("shared"), flag("default"));
  }

  CControlUI* CreateControl(const std::wstring& className) {
    // Built-in classes are tried first, so the callback cannot replace one.
    if (CControlUI* control = CDialogBuilder::CreateBuiltinControl(className)) return control;
    if (callback_) return callback_->CreateControl(className.c_str());
    return nullptr;
  }

  // Builds one element (and what it contains); an unknown element is skipped with a trace.
  bool BuildControl(const pugi::xml_node& node, CControlUI* parent, CControlUI*& out, int depth, int includeDepth) {
    out = nullptr;
    // kMaxDepth bounds recursion on a deeply nested layout; one level too many fails the whole
    // build.
    if (depth > CDialogBuilder::kMaxDepth) {
      error_ = L"controls nested deeper than " + std::to_wstring(CDialogBuilder::kMaxDepth);
      return false;
    }
    const std::wstring className = Wide(node.name());
    // The unique_ptr frees the control, and any children it already holds, if building its
    // children fails.
    std::unique_ptr<CControlUI> control(CreateControl(className));
    if (!control) {
      TraceLine(L"ui: unknown control \"%s\" skipped\r\n", className.c_str());
      // An unknown class is not an error: out stays null and the caller adds nothing.
      return true;
    }
    // The manager is attached, with init false, before any attribute is set.
    control->SetManager(manager_, parent, false);
    if (manager_) {
      // The class's defaults go first, so the element's own attributes override them.
      const std::wstring defaults = manager_->GetDefaultAttributeList(className);
      if (!defaults.empty()) control->ApplyAttributeList(defaults);
    }
    for (const pugi::xml_attribute& a : node.attributes()) control->SetAttribute(Wide(a.name()), Wide(a.value()));
    if (!BuildChildren(node, control.get(), depth, includeDepth)) return false;
    out = control.release();
    return true;
  }

  bool BuildChildren(const pugi::xml_node& node, CControlUI* control, int depth, int includeDepth) {
    // Null for a control that is not a container. Its child elements are then skipped, though
    // includes inside it are still opened.
    auto* container = dynamic_cast<CContainerUI*>(control);
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (std::string(child.name()) == "Include") {
        pugi::xml_document included;
        if (!OpenInclude(child, includeDepth, included)) return false;
        // The included document itself is passed, so its root element becomes a child of this
        // control at the same control depth.
        if (!BuildChildren(included, control, depth, includeDepth + 1)) return false;
        continue;
      }
      if (!container) {
        TraceLine(L"ui: %s cannot hold controls; \"%s\" skipped\r\n", control->GetClass().c_str(),
                  Wide(child.name()).c_str());
        continue;
      }
      CControlUI* item = nullptr;
      if (!BuildControl(child, control, item, depth + 1, includeDepth)) return false;
      // A child the container refuses is deleted here, since nothing else owns it.
      if (item && !container->Add(item)) delete item;
    }
    return true;
  }

 private:
  IDialogBuilderCallback* callback_;
  CPaintManagerUI* manager_;
  std::wstring& error_;
};

}  // namespace

// Class names are matched exactly. "Option" and "CheckBox" both make a COptionUI; "RichEdit" and
// "Edit" both make a CRichEditUI. The caller owns the result.
CControlUI* CDialogBuilder::CreateBuiltinControl(const std::wstring& c) {
  if (c == L"Control") return new CControlUI;
  if (c == L"Container") return new CContainerUI;
  if (c == L"VerticalLayout") return new CVerticalLayoutUI;
  if (c == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (c == L"TabLayout") return new CTabLayoutUI;
  if (c == L"Label") return new CLabelUI;
  if (c == L"Text") return new CTextUI;
  if (c == L"Button") return new CButtonUI;
  if (c == L"Option" || c == L"CheckBox") return new COptionUI;
  if (c == L"RichEdit" || c == L"Edit") return new CRichEditUI;
  if (c == L"Progress") return new CProgressUI;
  return nullptr;
}

CControlUI* CDialogBuilder::Create(const std::wstring& xmlFile, const std::wstring& type,
                                   IDialogBuilderCallback* callback, CPaintManagerUI* manager, CControlUI* parent) {
  // Cleared on each call, so GetError reports only this build.
  m_sError.clear();
  TreeBuilder builder(callback, manager, m_sError);
  pugi::xml_document doc;
  CControlUI* root = nullptr;
  if (builder.LoadDocument(xmlFile, type, doc)) {
    const pugi::xml_node top = doc.document_element();
    // A Window root goes through BuildWindow; any other root element is itself the layout's one
    // control.
    if (std::string(top.name()) == "Window") {
      root = builder.BuildWindow(top, parent);
    } else if (!builder.BuildControl(top, parent, root, 1, 0)) {
      root = nullptr;
    }
  }
  // A failure that left no message, such as a root element of an unknown class, still gets one.
  if (!root && m_sError.empty()) m_sError = xmlFile + L": no control was built";
  if (!root) TraceLine(L"ui: layout %s not built: %s\r\n", xmlFile.c_str(), m_sError.c_str());
  return root;
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
  m_sError.clear();
  TreeBuilder builder(callback, manager, m_sError);
  pugi::xml_document doc;
  CControlUI* root = nullptr;
  // Parse errors here name the source as "layout".
  if (builder.ParseDocument(xml, L"layout", doc)) {
    const pugi::xml_node top = doc.document_element();
    if (std::string(top.name()) == "Window") root = builder.BuildWindow(top, parent);
    else if (!builder.BuildControl(top, parent, root, 1, 0)) root = nullptr;
  }
  // Unlike Create, a failure here writes no trace line.
  if (!root && m_sError.empty()) m_sError = L"no control was built";
  return root;
}

}  // namespace qel::DuiLib
