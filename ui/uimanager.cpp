/*
 * Implements the paint manager that ties one window to its control tree. It owns the root control,
 * turns window messages into control events and notifications, and paints the tree into an
 * off-screen DIB shown by BitBlt or, for layered windows, by UpdateLayeredWindow. Process-wide
 * settings and the list of live managers sit in one static reached through Shared(), so SetAllDPI
 * and Term act on every manager. Each manager tracks the focused, hovered, pressed and tooltip
 * controls, which ReapObjects clears when a control leaves. Fonts and images are built lazily for
 * the current scale and cached until ResetScaledAssets; Init must come first, since nothing
 * happens without a window.
 */
#include "ui/uimanager.h"

#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>
#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "base/fileops.h"
#include "base/scoped.h"
#include "base/trace.h"
#include "ui/uicontainer.h"
#include "ui/uicontrol.h"
#include "ui/uirichedit.h"
#include "ui/uizip.h"

namespace qel::DuiLib {
namespace {

// Kept by value so managers created later can build their own copy on first use.
struct SharedFontDef {
  std::wstring face;
  int size;
  bool bold, underline, italic;
};

struct SharedState {
  HINSTANCE instance = nullptr;
  std::wstring resourcePath;
  CZipArchive zip;
  int dpi = 0;  // 0: not set, the managers keep 100 %
  // Each manager adds itself in its constructor and removes itself in its destructor.
  std::vector<CPaintManagerUI*> managers;
  std::map<int, SharedFontDef> sharedFonts;
};

// A function-local static, created on the first call and destroyed at process exit.
SharedState& Shared() {
  static SharedState state;
  return state;
}

// Accepts every candidate, so the first control the traversal reaches under its flags (visible,
// hit-tested, topmost first) is the result.
CControlUI* CALLBACK FindControlFromPoint(CControlUI* control, LPVOID) { return control; }
// data must point to the std::wstring being searched for.
CControlUI* CALLBACK FindControlFromName(CControlUI* control, LPVOID data) {
  return control->GetName() == *static_cast<const std::wstring*>(data) ? control : nullptr;
}

struct TabOrder {
  std::vector<CControlUI*> controls;
};
// Always returns null, so the traversal never stops early; the list follows the traversal order,
// which becomes the tab order.
CControlUI* CALLBACK CollectTabStops(CControlUI* control, LPVOID data) {
  if (control->IsInputControl() && control->IsKeyboardEnabled() && control->IsEnabled() && control->IsVisible())
    static_cast<TabOrder*>(data)->controls.push_back(control);
  return nullptr;  // visit every control
}

constexpr wchar_t kDefaultFace[] = L"Segoe UI";

template <typename T>
bool AddOnce(std::vector<T*>& list, T* item) {
  // A null or already-listed pointer is refused with false, so registering twice does not deliver
  // twice.
  if (!item || std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(item);
  return true;
}

template <typename T>
bool RemoveOnce(std::vector<T*>& list, T* item) {
  // Removes only the first match and reports whether one was found.
  const auto it = std::find(list.begin(), list.end(), item);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

TEventUI MakeEvent(int type, CControlUI* sender, POINT pt, WPARAM wParam = 0, LPARAM lParam = 0) {
  TEventUI event;
  event.type = type;
  event.pSender = sender;
  event.ptMouse = pt;
  event.wParam = wParam;
  event.lParam = lParam;
  event.dwTimestamp = GetTickCount();
  return event;
}

}  // namespace

// ---------------------------------------------------------------- fonts
TFontInfo::TFontInfo() = default;
TFontInfo::~TFontInfo() { ReleaseScaled(); }

// Drops the scale-specific GDI and GDI+ objects but keeps the definition, so GetFontInfo rebuilds
// them for the next scale. The last-error value is preserved across DeleteObject.
void TFontInfo::ReleaseScaled() {
  gdiplusFont.reset();
  if (hFont) {
    const DWORD lastError = GetLastError();
    DeleteObject(hFont);
    SetLastError(lastError);
  }
  hFont = nullptr;
  scaledSize = 0;
}

// ---------------------------------------------------------------- shared state
CPaintManagerUI::CPaintManagerUI() {
  // A manager created after SetAllDPI starts at that DPI; otherwise it stays at 100 %.
  if (Shared().dpi > 0) m_dpi.SetScaleFromDpi(Shared().dpi);
  // The font used when an id resolves to nothing else.
  m_fallbackFont.face = kDefaultFace;
  m_fallbackFont.size = 12;
  Shared().managers.push_back(this);
}

CPaintManagerUI::~CPaintManagerUI() {
  RemoveAllTimers();
  auto& managers = Shared().managers;
  managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
  // m_pRoot is cleared before the delete, so code reached during the root's destruction sees no
  // root.
  if (m_pRoot) {
    CControlUI* root = m_pRoot;
    m_pRoot = nullptr;
    delete root;
  }
  if (m_hWndToolTip) DestroyWindow(m_hWndToolTip);
  if (m_surface.hdc) {
    // The DC's original bitmap is selected back before the DC is deleted, and the surface bitmap
    // is deleted only after, once nothing has it selected.
    SelectObject(m_surface.hdc, m_hOldSurfaceBitmap);
    DeleteDC(m_surface.hdc);
  }
  if (m_hSurfaceBitmap) DeleteObject(m_hSurfaceBitmap);
}

void CPaintManagerUI::SetInstance(HINSTANCE instance) { Shared().instance = instance; }
HINSTANCE CPaintManagerUI::GetInstance() {
  // Without SetInstance, resources come from the executable's module.
  return Shared().instance ? Shared().instance : GetModuleHandleW(nullptr);
}

void CPaintManagerUI::SetResourcePath(const std::wstring& path) {
  std::wstring folder = path;
  // A trailing separator lets ReadSkinFile append names directly; an empty path stays empty.
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  Shared().resourcePath = folder;
}
const std::wstring& CPaintManagerUI::GetResourcePath() { return Shared().resourcePath; }

bool CPaintManagerUI::SetResourceZip(const void* data, size_t size, const std::wstring& password) {
  if (!Shared().zip.Open(data, size, password)) {
    TraceLine(L"ui: the skin archive cannot be opened\r\n");
    return false;
  }
  return true;
}

const CZipArchive* CPaintManagerUI::GetResourceZip() {
  return Shared().zip.IsOpen() ? &Shared().zip : nullptr;
}

// A non-empty resType reads only a module resource. Otherwise an open skin archive is the only
// source, and a name missing from it is not tried on disk; only without an archive is the resource
// folder read.
bool CPaintManagerUI::ReadSkinFile(const std::wstring& name, std::string& out, const std::wstring& resType) {
  out.clear();
  if (!resType.empty()) {
    HMODULE module = GetInstance();
    HRSRC found = FindResourceW(module, name.c_str(), resType.c_str());
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = SizeofResource(module, found);
    if (!bytes || size == 0) return false;
    // The bytes are copied into out; the locked pointer refers to the module's own memory.
    out.assign(static_cast<const char*>(bytes), size);
    return true;
  }
  if (const CZipArchive* zip = GetResourceZip()) return zip->Read(name, out) == CZipArchive::Status::Ok;
  std::wstring path = GetResourcePath() + name;
  // Forward slashes, as archive names use them, become backslashes for the file system.
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  // File reads are capped at the archive's member size limit.
  return ReadWholeFile(path, CZipArchive::kMaxMemberSize, out) == ReadWholeFileResult::kOk;
}

void CPaintManagerUI::SetAllDPI(int dpi) {
  // Non-positive values are ignored and the stored DPI is kept.
  if (dpi <= 0) return;
  Shared().dpi = dpi;
  // The loop runs over a copy, so it stays valid if a manager is created or destroyed while SetDPI
  // resizes windows.
  const std::vector<CPaintManagerUI*> managers = Shared().managers;
  for (CPaintManagerUI* manager : managers) manager->SetDPI(dpi);
}

// 96 is reported when no DPI was set, the same as an unscaled 100 %.
int CPaintManagerUI::GetAllDPI() { return Shared().dpi > 0 ? Shared().dpi : 96; }

int CPaintManagerUI::MessageLoop() {
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT, whose wParam becomes the exit code, and -1 on error.
    if (got == 0) break;
    if (got == -1) {
      TraceFailure(L"GetMessageW failed\r\n");
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// Releases cached images and scaled fonts of every live manager, then closes the shared archive
// and GDI+; the managers stay registered.
void CPaintManagerUI::Term() {
  for (CPaintManagerUI* manager : Shared().managers) {
    manager->RemoveAllImages();
    for (auto& [id, font] : manager->m_fonts) font->ReleaseScaled();
    manager->m_fallbackFont.ReleaseScaled();
  }
  Shared().zip.Close();
  Shared().sharedFonts.clear();
  ShutdownGdiplus();
}

// ---------------------------------------------------------------- this window
void CPaintManagerUI::Init(HWND hwnd, const std::wstring& name) {
  // Must come before message handling: MessageHandler, timers and invalidation do nothing without
  // the window.
  m_hWndPaint = hwnd;
  m_sName = name;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  // A different previous root is deleted, while reattaching the same root keeps it; the name map
  // and the tracked control pointers are reset because they may point into the old tree.
  if (m_pRoot && m_pRoot != root) delete m_pRoot;
  m_names.clear();
  m_pFocus = m_pEventHover = m_pEventClick = m_pToolTipControl = nullptr;
  m_pRoot = root;
  root->SetManager(this, nullptr, true);
  // Forces a layout on the next paint.
  m_bUpdateNeeded = true;
  Invalidate();
  return true;
}

// Run for each control leaving the tree, so no tracked pointer, timer, name entry or queued
// notification refers to it afterwards.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (!control) return;
  control->OnRemove();
  if (m_pFocus == control) m_pFocus = nullptr;
  if (m_pEventHover == control) m_pEventHover = nullptr;
  if (m_pEventClick == control) m_pEventClick = nullptr;
  // HideToolTip also clears m_pToolTipControl.
  if (m_pToolTipControl == control) HideToolTip();
  if (m_pRoot == control) m_pRoot = nullptr;
  KillTimer(control);
  for (auto it = m_names.begin(); it != m_names.end();) {
    if (it->second == control) it = m_names.erase(it);
    else ++it;
  }
  m_asyncNotify.erase(std::remove_if(m_asyncNotify.begin(), m_asyncNotify.end(),
                                     [control](const TNotifyUI& n) { return n.pSender == control; }),
                      m_asyncNotify.end());
}

void CPaintManagerUI::NameControl(CControlUI* control) {
  if (!control || control->GetName().empty()) return;
  m_names.emplace(control->GetName(), control);  // the first control of a name keeps it
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& name) const {
  const auto it = m_names.find(name);
  // A cached entry is used only if the control still has that name, so a control renamed from "ok"
  // is no longer found as "ok" through the map; otherwise the whole tree is searched.
  if (it != m_names.end() && it->second->GetName() == name) return it->second;
  if (!m_pRoot) return nullptr;
  return m_pRoot->FindControl(FindControlFromName, const_cast<std::wstring*>(&name), UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
  if (!m_pRoot) return nullptr;
  return m_pRoot->FindControl(FindControlFromPoint, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::wstring& name) const {
  if (!parent) return nullptr;
  // Only containers have sub-controls; any other control yields null.
  if (auto* container = dynamic_cast<CContainerUI*>(parent)) return container->FindSubControl(name);
  return nullptr;
}

void CPaintManagerUI::ResetScaledAssets() {
  RemoveAllImages();
  for (auto& [id, font] : m_fonts) font->ReleaseScaled();
  m_fallbackFont.ReleaseScaled();
}

// Nothing happens when the new DPI gives the same scale. Otherwise the scaled fonts and images are
// dropped, the window is resized to its initial size at the new scale and a layout is forced.
void CPaintManagerUI::SetDPI(int dpi) {
  const int before = m_dpi.GetScale();
  m_dpi.SetScaleFromDpi(dpi);
  if (m_dpi.GetScale() == before) return;
  ResetScaledAssets();
  // Only a window with a known initial size is resized, keeping its position and Z order.
  if (m_hWndPaint && m_szInitWindowSize.cx > 0 && m_szInitWindowSize.cy > 0) {
    const SIZE size = ScaleSize(m_szInitWindowSize);
    SetWindowPos(m_hWndPaint, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  m_bUpdateNeeded = true;
  Invalidate();
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  // Stored unscaled and applied at the current scale, now and again after each DPI change.
  m_szInitWindowSize = SIZE{cx, cy};
  if (m_hWndPaint && cx > 0 && cy > 0) {
    const SIZE size = ScaleSize(m_szInitWindowSize);
    SetWindowPos(m_hWndPaint, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
}

void CPaintManagerUI::SetLayered(bool layered) {
  m_bLayered = layered;
  if (!m_hWndPaint) return;
  const LONG_PTR ex = GetWindowLongPtrW(m_hWndPaint, GWL_EXSTYLE);
  // Only the WS_EX_LAYERED bit changes, and the style is written only when it differs.
  const LONG_PTR wanted = layered ? (ex | WS_EX_LAYERED) : (ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
  if (wanted != ex) SetWindowLongPtrW(m_hWndPaint, GWL_EXSTYLE, wanted);
  Invalidate();
}

// Each known name calls its setter, and the last one is accepted in two spellings; unknown names
// are traced and return false.
bool CPaintManagerUI::SetWindowAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"size") {
    const SIZE size = ParseSizeValue(value);
    SetInitSize(size.cx, size.cy);
  } else if (name == L"mininfo") {
    const SIZE size = ParseSizeValue(value);
    SetMinInfo(size.cx, size.cy);
  } else if (name == L"caption") {
    SetCaptionRect(ParseRectValue(value));
  } else if (name == L"sizebox" || name == L"sizeboxinset") {
    SetSizeBox(ParseRectValue(value));
  } else if (name == L"bktrans") {
    SetLayered(ParseBoolValue(value));
  } else if (name == L"showshadow") {
    SetShowShadow(ParseBoolValue(value));
  } else if (name == L"autodpi") {
    SetAutoDPI(ParseBoolValue(value));
  } else if (name == L"gdiplustext") {
    SetGdiplusText(ParseBoolValue(value));
  } else if (name == L"textrenderinghint") {
    SetTextRenderingHint(_wtoi(value.c_str()));
  } else if (name == L"outlinetext") {
    SetOutlineText(ParseBoolValue(value));
  } else if (name == L"tooltipbkcolor") {
    m_dwToolTipBk = ParseColor(value);
  } else if (name == L"tooltiptextcolor") {
    m_dwToolTipText = ParseColor(value);
  } else if (name == L"normaltab") {
    SetNormalTab(ParseBoolValue(value));
  } else if (name == L"KillFocusSendButtonUp" || name == L"killfocussendbuttonup") {
    SetKillFocusSendButtonUp(ParseBoolValue(value));
  } else {
    TraceLine(L"ui: the window has no attribute \"%s\"\r\n", name.c_str());
    return false;
  }
  return true;
}

// Re-adding an id replaces its font. An empty face becomes the default face and a size of 0 or
// less becomes 12. Shared fonts are also recorded process-wide so other managers get them on first
// use.
void CPaintManagerUI::AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic,
                              bool shared, bool isDefault) {
  auto font = std::make_unique<TFontInfo>();
  font->face = face.empty() ? kDefaultFace : face;
  font->size = size > 0 ? size : 12;
  font->bold = bold;
  font->underline = underline;
  font->italic = italic;
  font->shared = shared;
  if (shared) Shared().sharedFonts[id] = SharedFontDef{font->face, font->size, bold, underline, italic};
  m_fonts[id] = std::move(font);
  if (isDefault) m_defaultFont = id;
}

// Resolution order: this manager's table, then for non-negative ids a shared definition copied in,
// then the default font, then the fallback. The GDI and GDI+ objects are rebuilt when missing or
// made for another scale; if ScaleValue turns size 12 into 18, lfHeight becomes -18.
TFontInfo* CPaintManagerUI::GetFontInfo(int id) {
  TFontInfo* font = nullptr;
  auto it = m_fonts.find(id);
  if (it == m_fonts.end() && id >= 0) {
    const auto shared = Shared().sharedFonts.find(id);
    if (shared != Shared().sharedFonts.end()) {
      const SharedFontDef& def = shared->second;
      AddFont(id, def.face, def.size, def.bold, def.underline, def.italic, true, false);
      it = m_fonts.find(id);
    }
  }
  if (it != m_fonts.end()) font = it->second.get();
  if (!font && m_defaultFont >= 0) {
    const auto def = m_fonts.find(m_defaultFont);
    if (def != m_fonts.end()) font = def->second.get();
  }
  if (!font) font = &m_fallbackFont;
  const int scaled = ScaleValue(font->size);
  if (!font->hFont || font->scaledSize != scaled) {
    font->ReleaseScaled();
    LOGFONTW lf{};
    // A negative height asks GDI for that character height in pixels rather than the cell height.
    lf.lfHeight = -scaled;
    lf.lfWeight = font->bold ? FW_BOLD : FW_NORMAL;
    lf.lfUnderline = font->underline;
    lf.lfItalic = font->italic;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    // At most LF_FACESIZE - 1 characters are copied, and the zeroed LOGFONT keeps the terminator.
    wcsncpy(lf.lfFaceName, font->face.c_str(), LF_FACESIZE - 1);
    font->hFont = CreateFontIndirectW(&lf);
    font->scaledSize = scaled;
    if (!font->hFont) TraceFailure(L"CreateFontIndirectW failed\r\n");
    if (EnsureGdiplus()) {
      INT style = Gdiplus::FontStyleRegular;
      if (font->bold) style |= Gdiplus::FontStyleBold;
      if (font->italic) style |= Gdiplus::FontStyleItalic;
      if (font->underline) style |= Gdiplus::FontStyleUnderline;
      font->gdiplusFont = std::make_unique<Gdiplus::Font>(font->face.c_str(), static_cast<Gdiplus::REAL>(scaled), style,
                                                          Gdiplus::UnitPixel);
      // If GDI+ rejects the face by name, the font is built from the HFONT instead; if that also
      // fails, only the HFONT is kept.
      if (font->gdiplusFont->GetLastStatus() != Gdiplus::Ok && font->hFont) {
        HDC screen = GetDC(nullptr);
        font->gdiplusFont = std::make_unique<Gdiplus::Font>(screen, font->hFont);
        ReleaseDC(nullptr, screen);
      }
      if (font->gdiplusFont->GetLastStatus() != Gdiplus::Ok) {
        TraceLine(L"ui: GDI+ has no font \"%s\"\r\n", font->face.c_str());
        font->gdiplusFont.reset();
      }
    }
  }
  return font;
}

HFONT CPaintManagerUI::GetFont(int id) {
  TFontInfo* font = GetFontInfo(id);
  return font ? font->hFont : nullptr;
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlClass, const std::wstring& list) {
  // A second list for the same class replaces the first.
  m_defaultAttributes[controlClass] = list;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlClass) const {
  const auto it = m_defaultAttributes.find(controlClass);
  return it == m_defaultAttributes.end() ? std::wstring() : it->second;
}

const TImageInfo* CPaintManagerUI::GetImageEx(const std::wstring& name, const std::wstring& resType, DWORD mask) {
  if (name.empty()) return nullptr;
  // The mask becomes 8 hex digits in the key name|resType|mask, so one file loaded with two masks
  // is cached twice.
  wchar_t maskText[16];
  swprintf(maskText, 16, L"%08lX", static_cast<unsigned long>(mask));
  const std::wstring key = name + L"|" + resType + L"|" + maskText;
  auto it = m_images.find(key);
  if (it == m_images.end()) it = m_images.emplace(key, LoadImageByName(name, resType, mask)).first;
  return it->second.get();  // a failed load is remembered as null and not retried
}

void CPaintManagerUI::RemoveAllImages() { m_images.clear(); }

// ---------------------------------------------------------------- notifications and timers
bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) { return AddOnce(m_notifiers, notifier); }
bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { return RemoveOnce(m_notifiers, notifier); }

void CPaintManagerUI::SendNotify(CControlUI* control, const std::wstring& type, WPARAM wParam, LPARAM lParam,
                                 bool async) {
  TNotifyUI msg;
  msg.sType = type;
  msg.pSender = control;
  msg.dwTimestamp = GetTickCount();
  msg.ptMouse = m_ptLastMouse;
  msg.wParam = wParam;
  msg.lParam = lParam;
  // Async notifications are queued and delivered later from WM_DUI_ASYNCNOTIFY; without a window
  // they are delivered at once. The notifier list is copied, so a notifier may add or remove
  // itself during delivery.
  if (async && m_hWndPaint) {
    m_asyncNotify.push_back(msg);
    // The post carries no data; one handler run drains the whole queue, so later posts may find it
    // empty.
    PostMessageW(m_hWndPaint, WM_DUI_ASYNCNOTIFY, 0, 0);
    return;
  }
  const std::vector<INotifyUI*> notifiers = m_notifiers;
  for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) { return AddOnce(m_preFilters, filter); }
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) { return RemoveOnce(m_preFilters, filter); }

// Timers are keyed by control and local id and mapped to window-wide ids from a counter, so two
// controls can use the same local id. Setting an existing pair again restarts it with the new
// period under its old window id.
bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
  if (!control || !m_hWndPaint) return false;
  for (TimerInfo& timer : m_timers) {
    if (timer.control == control && timer.localId == id) {
      if (!::SetTimer(m_hWndPaint, timer.winId, elapseMs, nullptr)) {
        TraceFailure(L"SetTimer failed\r\n");
        return false;
      }
      return true;
    }
  }
  // The pre-increment makes the first window timer id 1.
  const UINT_PTR winId = ++m_nextTimerId;
  if (!::SetTimer(m_hWndPaint, winId, elapseMs, nullptr)) {
    TraceFailure(L"SetTimer failed\r\n");
    return false;
  }
  m_timers.push_back(TimerInfo{control, id, winId});
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->control == control && it->localId == id) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->winId);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    // erase returns the next element, so matches in a row are all removed.
    if (it->control == control) {
      if (m_hWndPaint) ::KillTimer(m_hWndPaint, it->winId);
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::RemoveAllTimers() {
  for (const TimerInfo& timer : m_timers)
    if (m_hWndPaint) ::KillTimer(m_hWndPaint, timer.winId);
  m_timers.clear();
}

// ---------------------------------------------------------------- focus
void CPaintManagerUI::SetFocus(CControlUI* control) {
  // A hidden or disabled control is treated as null and clears the focus. The window takes the
  // Windows focus unless one of the rich-edit windows has it. Kill-focus is delivered before
  // set-focus.
  if (control && (!control->IsVisible() || !control->IsEnabled())) control = nullptr;
  HWND focusWindow = ::GetFocus();
  const bool inOwnEdit = CRichEditUI::FromEditWindow(focusWindow) != nullptr;
  if (m_hWndPaint && focusWindow != m_hWndPaint && !inOwnEdit) ::SetFocus(m_hWndPaint);
  if (control == m_pFocus) return;
  if (CControlUI* old = m_pFocus) {
    // The old control is cleared first, so its kill-focus handler already sees no focus; the
    // event's sender is the control gaining focus, or null.
    m_pFocus = nullptr;
    TEventUI event = MakeEvent(UIEVENT_KILLFOCUS, control, m_ptLastMouse);
    old->Event(event);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  if (control) {
    m_pFocus = control;
    TEventUI event = MakeEvent(UIEVENT_SETFOCUS, control, m_ptLastMouse);
    control->Event(event);
    SendNotify(control, DUI_MSGTYPE_SETFOCUS);
  }
}

// The tab order is the traversal order of the visible, enabled tree and wraps around: with 3 stops
// and focus on the last, forward goes to index 0, and with no stop focused, backward goes to the
// last.
bool CPaintManagerUI::SetNextTabControl(bool forward) {
  if (!m_pRoot) return false;
  TabOrder order;
  m_pRoot->FindControl(CollectTabStops, &order, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
  if (order.controls.empty()) return false;
  const auto it = std::find(order.controls.begin(), order.controls.end(), m_pFocus);
  size_t index;
  if (it == order.controls.end()) {
    index = forward ? 0 : order.controls.size() - 1;
  } else {
    const size_t current = static_cast<size_t>(it - order.controls.begin());
    index = forward ? (current + 1) % order.controls.size()
                    : (current + order.controls.size() - 1) % order.controls.size();
  }
  SetFocus(order.controls[index]);
  return true;
}

// ---------------------------------------------------------------- painting
void CPaintManagerUI::Invalidate() {
  const SIZE size = GetClientSize();
  Invalidate(RECT{0, 0, size.cx, size.cy});
}

// For a layered window only the first invalidation of a batch posts a present; PresentLayered
// clears the flag. FALSE skips background erasing, since the surface is repainted whole.
void CPaintManagerUI::Invalidate(const RECT& rc) {
  if (!m_hWndPaint) return;
  if (m_bLayered && !m_bLayeredUpdatePending) {
    // A layered window is presented whole: once per batch of invalidations, from the queue, or
    // at once when the owner calls UpdateWindow (WM_PAINT).
    m_bLayeredUpdatePending = true;
    PostMessageW(m_hWndPaint, WM_DUI_LAYEREDPAINT, 0, 0);
  }
  ::InvalidateRect(m_hWndPaint, &rc, FALSE);
}

SIZE CPaintManagerUI::GetClientSize() const {
  if (m_hWndPaint) {
    RECT rc{};
    if (GetClientRect(m_hWndPaint, &rc) && rc.right > 0 && rc.bottom > 0) return SIZE{rc.right, rc.bottom};
  }
  // Before the window has a client area, the scaled initial size is used.
  return ScaleSize(m_szInitWindowSize);
}

// The surface bitmap is replaced only when the size changes, and the DC is kept. The DC's first
// bitmap is remembered so the destructor can select it back.
bool CPaintManagerUI::EnsureSurface(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  if (m_surface.hdc && m_surface.width == width && m_surface.height == height) return true;
  if (!m_surface.hdc) {
    m_surface.hdc = CreateCompatibleDC(nullptr);
    if (!m_surface.hdc) {
      TraceFailure(L"CreateCompatibleDC failed\r\n");
      return false;
    }
  }
  uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateTopDownDib(width, height, &bits);
  if (!bitmap) return false;
  HGDIOBJ old = SelectObject(m_surface.hdc, bitmap);
  if (!m_hOldSurfaceBitmap) m_hOldSurfaceBitmap = old;
  if (m_hSurfaceBitmap) DeleteObject(m_hSurfaceBitmap);
  m_hSurfaceBitmap = bitmap;
  m_surface.bits = bits;
  m_surface.width = width;
  m_surface.height = height;
  return true;
}

void CPaintManagerUI::PaintTo(const RECT& rcPaint) {
  const SIZE size = GetClientSize();
  if (!EnsureSurface(size.cx, size.cy)) return;
  if (m_pRoot) {
    // Layout may ask for another pass (a size that depends on text, for example).
    for (int pass = 0; pass < 3 && m_bUpdateNeeded; ++pass) {
      m_bUpdateNeeded = false;
      m_pRoot->SetPos(RECT{0, 0, size.cx, size.cy}, false);
    }
    m_bUpdateNeeded = false;
  }
  RECT area;
  const RECT all{0, 0, size.cx, size.cy};
  if (!IntersectRect(&area, &rcPaint, &all)) return;
  // Layered windows start transparent (premultiplied zero) so unpainted areas show through; other
  // windows start opaque white.
  const uint32_t clear = m_bLayered ? 0u : 0xFFFFFFFFu;
  // Only the dirty area is cleared, using the client width as row stride, which EnsureSurface made
  // the surface width.
  for (LONG y = area.top; y < area.bottom; ++y)
    std::fill(m_surface.bits + static_cast<size_t>(y) * size.cx + area.left,
              m_surface.bits + static_cast<size_t>(y) * size.cx + area.right, clear);
  if (!m_pRoot) return;
  // Clipping keeps drawing inside the dirty area; GdiFlush makes queued GDI drawing reach the bits
  // before they are blitted or presented.
  HRGN clip = CreateRectRgnIndirect(&area);
  SelectClipRgn(m_surface.hdc, clip);
  m_pRoot->DoPaint(m_surface, area);
  SelectClipRgn(m_surface.hdc, nullptr);
  if (clip) DeleteObject(clip);
  GdiFlush();
}

// True only when there is a root and surface bits; the layered present is skipped otherwise.
bool CPaintManagerUI::RenderFrame() {
  const SIZE size = GetClientSize();
  PaintTo(RECT{0, 0, size.cx, size.cy});
  return m_pRoot != nullptr && m_surface.bits != nullptr;
}

void CPaintManagerUI::PresentLayered() {
  // The flag is cleared first, so invalidations made while painting schedule another present.
  // Hidden or minimized windows are skipped until WM_SHOWWINDOW or WM_SIZE invalidates again.
  m_bLayeredUpdatePending = false;
  if (!m_hWndPaint || !IsWindowVisible(m_hWndPaint) || IsIconic(m_hWndPaint)) return;
  if (!RenderFrame()) return;
  RECT window{};
  GetWindowRect(m_hWndPaint, &window);
  POINT position{window.left, window.top};
  SIZE size{m_surface.width, m_surface.height};
  POINT origin{0, 0};
  // Per-pixel alpha at constant opacity 255 uses the premultiplied surface as it is.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  HDC screen = GetDC(nullptr);
  if (!UpdateLayeredWindow(m_hWndPaint, screen, &position, &size, m_surface.hdc, &origin, 0, &blend, ULW_ALPHA))
    TraceFailure(L"UpdateLayeredWindow failed\r\n");
  ReleaseDC(nullptr, screen);
}

// ---------------------------------------------------------------- tooltips
void CPaintManagerUI::ShowToolTip(CControlUI* control, POINT pt) {
  // Controls without tooltip text show nothing.
  if (!control || control->GetToolTip().empty() || !m_hWndPaint) return;
  if (!m_hWndToolTip) {
    // The common controls library registers the tooltip class; it is loaded on first use only.
    static HMODULE commonControls = LoadLibraryW(L"comctl32.dll");
    if (!commonControls) {
      TraceFailure(L"LoadLibraryW(comctl32.dll) failed\r\n");
      return;
    }
    m_hWndToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWndPaint, nullptr,
                                    GetInstance(), nullptr);
    if (!m_hWndToolTip) {
      TraceFailure(L"CreateWindowExW(tooltip) failed\r\n");
      return;
    }
    // One tracking tool, id 1, serves every control; only its text changes on each show.
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = m_hWndPaint;
    tool.uId = 1;
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(m_hWndToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(m_hWndToolTip, TTM_SETMAXTIPWIDTH, 0, 400);
    // The tooltip colours are ARGB, and their alpha byte is dropped for COLORREF.
    auto rgb = [](DWORD argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); };
    SendMessageW(m_hWndToolTip, TTM_SETTIPBKCOLOR, rgb(m_dwToolTipBk), 0);
    SendMessageW(m_hWndToolTip, TTM_SETTIPTEXTCOLOR, rgb(m_dwToolTipText), 0);
  }
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = m_hWndPaint;
  tool.uId = 1;
  std::wstring text = control->GetToolTip();
  tool.lpszText = text.data();
  SendMessageW(m_hWndToolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
  POINT screen = pt;
  ClientToScreen(m_hWndPaint, &screen);
  // The tip is placed 12 pixels right of and 20 below the pointer, in screen coordinates.
  SendMessageW(m_hWndToolTip, TTM_TRACKPOSITION, 0, MAKELPARAM(screen.x + 12, screen.y + 20));
  SendMessageW(m_hWndToolTip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
  m_pToolTipControl = control;
}

void CPaintManagerUI::HideToolTip() {
  if (m_hWndToolTip && m_pToolTipControl) {
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = m_hWndPaint;
    tool.uId = 1;
    SendMessageW(m_hWndToolTip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
  }
  m_pToolTipControl = nullptr;
}

// ---------------------------------------------------------------- messages
void CPaintManagerUI::SendHover(CControlUI* control, POINT pt) {
  // Leave goes to the old control before enter goes to the new one, and the tooltip is hidden only
  // when there was an old control.
  if (control == m_pEventHover) return;
  if (CControlUI* old = m_pEventHover) {
    m_pEventHover = nullptr;
    TEventUI event = MakeEvent(UIEVENT_MOUSELEAVE, old, pt);
    old->Event(event);
    HideToolTip();
  }
  m_pEventHover = control;
  if (control) {
    TEventUI event = MakeEvent(UIEVENT_MOUSEENTER, control, pt);
    control->Event(event);
  }
}

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
  lRes = 0;
  if (!m_hWndPaint) return false;
  {
    // Pre-filters see each message first, over a copy of the list; the first that sets handled
    // ends processing with its result. A false return leaves the message to default processing.
    const std::vector<IMessageFilterUI*> filters = m_preFilters;
    for (IMessageFilterUI* filter : filters) {
      bool handled = false;
      const LRESULT result = filter->MessageHandler(uMsg, wParam, lParam, handled);
      if (handled) {
        lRes = result;
        return true;
      }
    }
  }
  switch (uMsg) {
    case WM_PAINT: {
      if (m_bLayered) {
        // Layered windows are never painted through BeginPaint: validating stops repeated
        // WM_PAINT, and presenting at once serves UpdateWindow.
        ValidateRect(m_hWndPaint, nullptr);
        PresentLayered();
        return true;
      }
      PAINTSTRUCT ps{};
      HDC hdc = BeginPaint(m_hWndPaint, &ps);
      if (!hdc) return true;
      PaintTo(ps.rcPaint);
      if (m_surface.hdc)
        BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, m_surface.hdc, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
      EndPaint(m_hWndPaint, &ps);
      return true;
    }
    case WM_PRINTCLIENT: {
      RenderFrame();
      if (m_surface.hdc)
        BitBlt(reinterpret_cast<HDC>(wParam), 0, 0, m_surface.width, m_surface.height, m_surface.hdc, 0, 0, SRCCOPY);
      return true;
    }
    case WM_DUI_LAYEREDPAINT:
      // A post whose present already happened through WM_PAINT, or that arrives after layering was
      // switched off, does nothing.
      if (m_bLayered && m_bLayeredUpdatePending) {
        ValidateRect(m_hWndPaint, nullptr);
        PresentLayered();
      }
      return true;
    case WM_SHOWWINDOW:
      if (wParam && m_bLayered) Invalidate();
      return false;
    case WM_SIZE:
      // Minimizing changes no layout.
      if (wParam != SIZE_MINIMIZED) {
        m_bUpdateNeeded = true;
        Invalidate();
      }
      if (m_bLayered && wParam == SIZE_RESTORED) Invalidate();
      return false;
    case WM_DUI_ASYNCNOTIFY: {
      std::vector<TNotifyUI> pending;
      // The queue is swapped out first, so notifications sent async during delivery go into a new
      // queue with their own post.
      pending.swap(m_asyncNotify);
      for (TNotifyUI& msg : pending) {
        const std::vector<INotifyUI*> notifiers = m_notifiers;
        for (INotifyUI* notifier : notifiers) notifier->Notify(msg);
      }
      return true;
    }
    case WM_TIMER: {
      // An id not in the list, such as a timer killed after its message was queued, goes to
      // default handling.
      for (const TimerInfo& timer : m_timers) {
        if (timer.winId != wParam) continue;
        TEventUI event = MakeEvent(UIEVENT_TIMER, timer.control, m_ptLastMouse, timer.localId, lParam);
        timer.control->Event(event);  // may kill timers: do not touch the list afterwards
        return true;
      }
      return false;
    }
    case WM_MOUSEMOVE: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      m_ptLastMouse = pt;
      if (!m_bMouseTracking) {
        // Asks for one WM_MOUSELEAVE and one WM_MOUSEHOVER after 400 ms of rest; tracking is
        // requested again by the next move after either arrives.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_HOVER, m_hWndPaint, 400};
        m_bMouseTracking = TrackMouseEvent(&track) != FALSE;
      }
      CControlUI* control = FindControl(pt);
      if (m_pToolTipControl && control != m_pToolTipControl) HideToolTip();
      TEventUI event = MakeEvent(UIEVENT_MOUSEMOVE, nullptr, pt, wParam, lParam);
      // While a press is held, the pressed control gets every move even outside its rectangle,
      // which is how buttons follow dragging out and back.
      if (m_pEventClick) {
        event.pSender = m_pEventClick;
        m_pEventClick->Event(event);
        // While a control holds the mouse, only it is hot.
        if (control != m_pEventClick) control = nullptr;
      }
      // The hover control is null while another control holds the press.
      SendHover(control, pt);
      if (control && !m_pEventClick) {
        event.pSender = control;
        control->Event(event);
      }
      return true;
    }
    case WM_MOUSEHOVER: {
      m_bMouseTracking = false;
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (m_pEventHover && !m_pEventClick) ShowToolTip(m_pEventHover, pt);
      return true;
    }
    case WM_MOUSELEAVE:
      m_bMouseTracking = false;
      // Leaving the window during a press keeps the hover state until the release.
      if (!m_pEventClick) SendHover(nullptr, m_ptLastMouse);
      HideToolTip();
      return true;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      m_ptLastMouse = pt;
      HideToolTip();
      CControlUI* control = FindControl(pt);
      if (!control) {
        // Clicking empty space clears the focus and leaves the message to default handling.
        SetFocus(nullptr);
        return false;
      }
      // A control that is not keyboard-enabled takes no focus and clears the current one.
      SetFocus(control->IsKeyboardEnabled() ? control : nullptr);
      SendHover(control, pt);
      m_pEventClick = control;
      // Capture keeps later moves and the release coming here even outside the window.
      SetCapture(m_hWndPaint);
      TEventUI event =
          MakeEvent(uMsg == WM_LBUTTONDBLCLK ? UIEVENT_DBLCLICK : UIEVENT_BUTTONDOWN, control, pt, wParam, lParam);
      event.wKeyState = static_cast<WORD>(wParam);
      control->Event(event);
      return true;
    }
    case WM_LBUTTONUP: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      m_ptLastMouse = pt;
      CControlUI* control = m_pEventClick;
      // The press is cleared and capture released before the event, so the WM_CAPTURECHANGED
      // caused by ReleaseCapture finds no pressed control and sends no second button-up.
      m_pEventClick = nullptr;
      if (GetCapture() == m_hWndPaint) ReleaseCapture();
      if (!control) return false;
      TEventUI event = MakeEvent(UIEVENT_BUTTONUP, control, pt, wParam, lParam);
      event.wKeyState = static_cast<WORD>(wParam);
      control->Event(event);
      // Hover is recomputed after the release, since it stayed put during the press.
      SendHover(FindControl(pt), pt);
      return true;
    }
    case WM_CAPTURECHANGED:
      if (m_pEventClick && reinterpret_cast<HWND>(lParam) != m_hWndPaint) {
        // Capture taken away mid-press: release the control without a click.
        CControlUI* control = m_pEventClick;
        m_pEventClick = nullptr;
        // A point far outside every control means the release never counts as inside, so no click
        // follows.
        TEventUI event = MakeEvent(UIEVENT_BUTTONUP, control, POINT{-32768, -32768});
        control->Event(event);
      }
      return false;
    case WM_KILLFOCUS:
      // Only when the window attribute asks for it; otherwise a press survives focus loss until
      // button-up or a capture change.
      if (m_bKillFocusSendButtonUp && m_pEventClick) {
        CControlUI* control = m_pEventClick;
        m_pEventClick = nullptr;
        TEventUI event = MakeEvent(UIEVENT_BUTTONUP, control, m_ptLastMouse);
        control->Event(event);
      }
      return false;
    case WM_SETCURSOR: {
      // Only the client area is handled; lRes TRUE tells Windows the cursor was set and stops the
      // default one.
      if (LOWORD(lParam) != HTCLIENT) return false;
      POINT pt;
      GetCursorPos(&pt);
      ScreenToClient(m_hWndPaint, &pt);
      CControlUI* control = FindControl(pt);
      if (!control) return false;
      TEventUI event = MakeEvent(UIEVENT_SETCURSOR, control, pt);
      control->Event(event);
      lRes = TRUE;
      return true;
    }
    case WM_KEYDOWN: {
      if (wParam == VK_TAB) {
        // GetKeyState is negative while Shift is held, which moves backward.
        SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return true;
      }
      if (!m_pFocus) return false;
      TEventUI event = MakeEvent(UIEVENT_KEYDOWN, m_pFocus, m_ptLastMouse, wParam, lParam);
      // chKey holds the virtual-key code here and the character for WM_CHAR.
      event.chKey = static_cast<wchar_t>(wParam);
      m_pFocus->Event(event);
      return true;
    }
    case WM_CHAR: {
      if (!m_pFocus) return false;
      TEventUI event = MakeEvent(UIEVENT_CHAR, m_pFocus, m_ptLastMouse, wParam, lParam);
      event.chKey = static_cast<wchar_t>(wParam);
      m_pFocus->Event(event);
      return true;
    }
    case WM_COMMAND:
      // Commands and colour requests from a rich-edit control's window arrive at this parent
      // window and are routed back to that control.
      if (CRichEditUI* edit = CRichEditUI::FromEditWindow(reinterpret_cast<HWND>(lParam))) {
        edit->OnEditCommand(HIWORD(wParam));
        return true;
      }
      return false;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (CRichEditUI* edit = CRichEditUI::FromEditWindow(reinterpret_cast<HWND>(lParam))) {
        lRes = reinterpret_cast<LRESULT>(edit->OnEditColor(reinterpret_cast<HDC>(wParam)));
        return true;
      }
      return false;
    case WM_DUI_ENDEDIT: {
      HWND editWindow = reinterpret_cast<HWND>(lParam);
      if (CRichEditUI* edit = CRichEditUI::FromEditWindow(editWindow)) {
        // Editing ends only if the focus has not returned to the edit window by the time the
        // posted message arrives.
        if (::GetFocus() != editWindow) edit->EndEditing();
      }
      return true;
    }
    case WM_DESTROY:
      // Timers and the tooltip are removed with the window, and clearing the focus still sends
      // killfocus.
      RemoveAllTimers();
      HideToolTip();
      if (m_pFocus) SetFocus(nullptr);
      // The hover and press pointers are dropped without leave or button-up events.
      m_pEventClick = m_pEventHover = nullptr;
      return false;
    default:
      return false;
  }
}

}  // namespace qel::DuiLib
