#pragma once
// One paint manager per window: the control tree's root, painting, input routing, focus,
// notifications, timers, fonts, images and the display scale. Static members hold what all
// windows share: the module instance, the skin archive or folder and the scale for all windows.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/uiattr.h"
#include "ui/uidefine.h"
#include "ui/uiimage.h"
#include "ui/uirender.h"

namespace Gdiplus { class Font; }

namespace qel::DuiLib {

class CControlUI;
class CZipArchive;

struct TFontInfo {
  std::wstring face;
  int size = 12;  // pixels at 100 %
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool shared = false;
  // Made for the manager's scale on first use.
  HFONT hFont = nullptr;
  std::unique_ptr<Gdiplus::Font> gdiplusFont;
  int scaledSize = 0;

  TFontInfo();
  ~TFontInfo();
  TFontInfo(const TFontInfo&) = delete;
  TFontInfo& operator=(const TFontInfo&) = delete;
  void ReleaseScaled();
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // ---- shared by all windows
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  // Folder (ending in "\") from which skin files are read when no archive is set.
  static void SetResourcePath(const std::wstring& path);
  static const std::wstring& GetResourcePath();
  // The skin as an in-memory zip archive; the bytes must stay valid until Term. False (and
  // traced) when they are not a readable archive or the password is not empty.
  static bool SetResourceZip(const void* data, size_t size, const std::wstring& password = L"");
  static const CZipArchive* GetResourceZip();
  // Reads a skin file: from the archive, else from the resource folder, else (with resType) from
  // a resource of the module instance.
  static bool ReadSkinFile(const std::wstring& name, std::string& out, const std::wstring& resType = L"");
  // One display scale for all windows, now and later: dpi 96 is 100 %.
  static void SetAllDPI(int dpi);
  static int GetAllDPI();
  // Runs the message loop until WM_QUIT; returns its exit code.
  static int MessageLoop();
  // Releases everything the framework holds (archive, caches, GDI+).
  static void Term();

  // ---- this window
  void Init(HWND hwnd, const std::wstring& name = L"");
  HWND GetPaintWindow() const { return m_hWndPaint; }
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return m_pRoot; }
  // Must be called before a control of the tree is deleted outside the tree's own teardown.
  void ReapObjects(CControlUI* control);

  CControlUI* FindControl(const std::wstring& name) const;
  CControlUI* FindControl(POINT pt) const;
  CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;
  void NameControl(CControlUI* control);  // registers a control's name (builder, SetName)

  // Scale.
  const DpiScale& GetDPIObj() const { return m_dpi; }
  int GetScale() const { return m_dpi.GetScale(); }
  void SetDPI(int dpi);
  int ScaleValue(int value) const { return m_dpi.Scale(value); }
  RECT ScaleRect(RECT rc) const { return m_dpi.Scale(rc); }
  // Insets and paddings: each edge scaled on its own.
  RECT ScaleEdges(RECT rc) const {
    return RECT{m_dpi.Scale(rc.left), m_dpi.Scale(rc.top), m_dpi.Scale(rc.right), m_dpi.Scale(rc.bottom)};
  }
  SIZE ScaleSize(SIZE size) const { return m_dpi.Scale(size); }

  // Window attributes of the layout (sizes at 100 %).
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  void SetInitSize(int cx, int cy);
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
  RECT GetCaptionRect() const { return m_rcCaption; }  // unscaled
  void SetCaptionRect(RECT rc) { m_rcCaption = rc; }
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetSizeBox(RECT rc) { m_rcSizeBox = rc; }
  bool IsLayered() const { return m_bLayered; }
  void SetLayered(bool layered);
  bool IsShowShadow() const { return m_bShowShadow; }
  void SetShowShadow(bool show) { m_bShowShadow = show; }
  bool IsAutoDPI() const { return m_bAutoDPI; }
  void SetAutoDPI(bool autoDpi) { m_bAutoDPI = autoDpi; }
  bool IsGdiplusText() const { return m_bGdiplusText; }
  void SetGdiplusText(bool on) { m_bGdiplusText = on; }
  int GetTextRenderingHint() const { return m_nTextRenderingHint; }
  void SetTextRenderingHint(int hint) { m_nTextRenderingHint = hint; }
  bool IsOutlineText() const { return m_bOutlineText; }
  void SetOutlineText(bool on) { m_bOutlineText = on; }
  void SetToolTipColors(DWORD bk, DWORD text) { m_dwToolTipBk = bk; m_dwToolTipText = text; }
  bool IsNormalTab() const { return m_bNormalTab; }
  void SetNormalTab(bool on) { m_bNormalTab = on; }
  bool IsKillFocusSendButtonUp() const { return m_bKillFocusSendButtonUp; }
  void SetKillFocusSendButtonUp(bool on) { m_bKillFocusSendButtonUp = on; }
  bool SetWindowAttribute(const std::wstring& name, const std::wstring& value);

  // Fonts by id ("font" attributes); -1 is the default font.
  void AddFont(int id, const std::wstring& face, int size, bool bold, bool underline, bool italic,
               bool shared, bool isDefault);
  TFontInfo* GetFontInfo(int id);
  HFONT GetFont(int id);
  // Default attribute lists per control class ("Default" elements).
  void AddDefaultAttributeList(const std::wstring& controlClass, const std::wstring& list);
  std::wstring GetDefaultAttributeList(const std::wstring& controlClass) const;

  // Images of this window, decoded once for its scale.
  const TImageInfo* GetImageEx(const std::wstring& name, const std::wstring& resType, DWORD mask);
  void RemoveAllImages();

  // Notifications.
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, const std::wstring& type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool async = false);
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  void SetTextQuery(IQueryControlText* query) { m_pTextQuery = query; }
  IQueryControlText* GetTextQuery() const { return m_pTextQuery; }

  // Timers owned by controls.
  bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);
  void RemoveAllTimers();

  // Focus, capture, hover.
  CControlUI* GetFocus() const { return m_pFocus; }
  void SetFocus(CControlUI* control);
  bool SetNextTabControl(bool forward = true);
  CControlUI* GetHot() const { return m_pEventHover; }
  CControlUI* GetPushed() const { return m_pEventClick; }

  // Painting.
  void Invalidate();
  void Invalidate(const RECT& rc);
  void NeedUpdate() { m_bUpdateNeeded = true; }
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  // Lays out and paints the whole tree into the frame now (also used by tests and tools).
  bool RenderFrame();
  const TPaintSurface& GetSurface() const { return m_surface; }
  // Client size as the manager sees it (the window's, or the scaled initial size).
  SIZE GetClientSize() const;

  // Handles a window message for the tree; true when handled (lRes holds the result).
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

 private:
  struct TimerInfo {
    CControlUI* control;
    UINT localId;
    UINT_PTR winId;
  };
  bool EnsureSurface(int width, int height);
  void PaintTo(const RECT& rcPaint);
  void PresentLayered();
  void SendHover(CControlUI* control, POINT pt);
  void ShowToolTip(CControlUI* control, POINT pt);
  void HideToolTip();
  void ResetScaledAssets();

  HWND m_hWndPaint = nullptr;
  std::wstring m_sName;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  CControlUI* m_pToolTipControl = nullptr;
  std::map<std::wstring, CControlUI*> m_names;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<TNotifyUI> m_asyncNotify;
  std::vector<TimerInfo> m_timers;
  UINT_PTR m_nextTimerId = 0x1000;
  IQueryControlText* m_pTextQuery = nullptr;
  DpiScale m_dpi;
  std::map<int, std::unique_ptr<TFontInfo>> m_fonts;
  int m_defaultFont = -1;
  TFontInfo m_fallbackFont;
  std::map<std::wstring, std::wstring> m_defaultAttributes;
  std::map<std::wstring, ImagePtr> m_images;
  TPaintSurface m_surface;
  HBITMAP m_hSurfaceBitmap = nullptr;
  HGDIOBJ m_hOldSurfaceBitmap = nullptr;
  HWND m_hWndToolTip = nullptr;
  SIZE m_szInitWindowSize{};
  SIZE m_szMinWindow{};
  RECT m_rcCaption{};
  RECT m_rcSizeBox{};
  bool m_bLayered = false;
  bool m_bLayeredUpdatePending = false;
  bool m_bShowShadow = false;
  bool m_bAutoDPI = false;
  bool m_bGdiplusText = false;
  int m_nTextRenderingHint = 0;
  bool m_bOutlineText = false;
  DWORD m_dwToolTipBk = 0xFFFFFFE1;
  DWORD m_dwToolTipText = 0xFF000000;
  bool m_bNormalTab = true;
  bool m_bKillFocusSendButtonUp = false;
  bool m_bUpdateNeeded = true;
  bool m_bMouseTracking = false;
  bool m_bFirstLayout = true;
  POINT m_ptLastMouse{};
};

}  // namespace qel::DuiLib
