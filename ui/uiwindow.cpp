/*
 * Binds Win32 windows to C++ objects and builds skinned windows on them. CWindowWnd passes `this`
 * through CreateWindowExW, and WndProc stores it in GWLP_USERDATA at WM_NCCREATE so later messages
 * reach the virtual HandleMessage; WM_NCDESTROY unbinds the object and calls OnFinalMessage.
 * CNotifyPump walks message maps from the most derived class to its bases.
 * WindowImplBase::HandleMessage handles frame, hit-test, sizing, DPI and shadow messages itself,
 * then offers the rest to HandleCustomMessage, the paint manager and finally DefWindowProcW. The
 * shadow is created and updated only through the posted WM_DUI_SHADOW.
 */
#include "ui/uiwindow.h"

#include <windowsx.h>

#include "base/trace.h"

namespace qel::DuiLib {
namespace {
// Scaled through m_pm.ScaleValue each time WM_DUI_SHADOW creates or resizes the shadow.
constexpr int kShadowSize = 14;  // pixels at 100 %
}  // namespace

// ---------------------------------------------------------------- CWindowWnd
CWindowWnd::~CWindowWnd() {
  // WM_NCDESTROY clears m_hWnd, so a non-null handle here means the window is still alive.
  if (m_hWnd && IsWindow(m_hWnd)) {
    // The object goes before its window: detach so no message reaches a dead object.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
  }
  // Icons loaded by SetIcon belong to the object and are freed with it.
  if (m_hIconLarge) DestroyIcon(m_hIconLarge);
  if (m_hIconSmall) DestroyIcon(m_hIconSmall);
}

bool CWindowWnd::RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  HINSTANCE instance = CPaintManagerUI::GetInstance();
  // If the class is already registered, the style and procedure of the first registration stay in
  // force.
  if (GetClassInfoExW(instance, GetWindowClassName(), &wc)) return true;
  wc.cbSize = sizeof(wc);
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CWindowWnd::WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = nullptr;
  wc.lpszClassName = GetWindowClassName();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    TraceFailure(L"RegisterClassExW failed\r\n");
    return false;
  }
  return true;
}

HWND CWindowWnd::Create(HWND parent, LPCWSTR name, DWORD style, DWORD exStyle, int x, int y, int cx, int cy,
                        HMENU menu) {
  if (!RegisterWindowClass()) return nullptr;
  // Passing `this` as the creation parameter is how WndProc finds the object at WM_NCCREATE.
  HWND hwnd = CreateWindowExW(exStyle, GetWindowClassName(), name, style, x, y, cx, cy, parent, menu,
                              CPaintManagerUI::GetInstance(), this);
  if (!hwnd) TraceFailure(L"CreateWindowExW failed\r\n");
  return hwnd;
}

LRESULT CALLBACK CWindowWnd::WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  // Messages that arrive before WM_NCCREATE find no pointer and get default handling below.
  if (uMsg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    self = static_cast<CWindowWnd*>(create->lpCreateParams);
    // Set here so the handlers of WM_NCCREATE and WM_CREATE already see the handle.
    self->m_hWnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // A detached window, after the destructor or WM_NCDESTROY, falls back to default handling.
  if (!self) return DefWindowProcW(hwnd, uMsg, wParam, lParam);
  if (uMsg == WM_NCDESTROY) {
    // The object still sees WM_NCDESTROY. The binding and m_hWnd are cleared before
    // OnFinalMessage, and self is not touched after it.
    const LRESULT result = self->HandleMessage(uMsg, wParam, lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    self->OnFinalMessage(hwnd);
    return result;
  }
  return self->HandleMessage(uMsg, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(m_hWnd, uMsg, wParam, lParam);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
  if (!m_hWnd) return;
  ::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::Close(UINT ret) {
  // Posted rather than sent, so the close runs from the message loop after the caller returns.
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_CLOSE, ret, 0);
}

void CWindowWnd::CenterWindow() {
  if (!m_hWnd) return;
  RECT window{};
  if (!GetWindowRect(m_hWnd, &window)) return;
  RECT area{};
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // Without monitor information, the work area from SystemParametersInfoW is used.
  if (!GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &monitor.rcWork, 0);
  }
  // A hidden or minimised owner is ignored, and the window centres on the work area instead.
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &area);
  else area = monitor.rcWork;
  const int width = window.right - window.left, height = window.bottom - window.top;
  // Example: a 400-wide window in an area from 0 to 1920 gets x = 0 + (1920 - 400) / 2 = 760.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  // Keep the window on the work area.
  if (x + width > monitor.rcWork.right) x = monitor.rcWork.right - width;
  if (y + height > monitor.rcWork.bottom) y = monitor.rcWork.bottom - height;
  if (x < monitor.rcWork.left) x = monitor.rcWork.left;
  if (y < monitor.rcWork.top) y = monitor.rcWork.top;
  SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWindowWnd::SetIcon(UINT resourceId) {
  if (!m_hWnd) return false;
  HINSTANCE instance = CPaintManagerUI::GetInstance();
  HICON large = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  HICON small = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON,
                                              GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  // On a partial failure neither new icon is kept, and the current icons stay.
  if (!large || !small) {
    TraceFailure(L"LoadImageW(icon) failed\r\n");
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    return false;
  }
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
  ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  // The old icons are freed only after the window has switched to the new ones.
  if (m_hIconLarge) DestroyIcon(m_hIconLarge);
  if (m_hIconSmall) DestroyIcon(m_hIconSmall);
  m_hIconLarge = large;
  m_hIconSmall = small;
  return true;
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, msg, wParam, lParam);
}

LRESULT CWindowWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(m_hWnd, msg, wParam, lParam);
}

int CWindowWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
  return ::MessageBoxW(m_hWnd, text, caption, type);
}

// ---------------------------------------------------------------- CNotifyPump
const DUI_MSGMAP_ENTRY CNotifyPump::_messageEntries[] = {{nullptr, nullptr, nullptr}};
const DUI_MSGMAP CNotifyPump::messageMap = {nullptr, &CNotifyPump::_messageEntries[0]};
const DUI_MSGMAP* CNotifyPump::GetThisMessageMap() { return &CNotifyPump::messageMap; }
const DUI_MSGMAP* CNotifyPump::GetMessageMap() const { return &CNotifyPump::messageMap; }

// Names are compared as whole strings. A notification without a sender matches only entries with
// no control name.
bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
  const std::wstring sender = msg.pSender ? msg.pSender->GetName() : std::wstring();
  // Each map's pfnGetBaseMap returns the base class's map; CNotifyPump's own map has a null link,
  // which ends the walk.
  for (const DUI_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    // Pass 0 takes entries naming a control and pass 1 entries for any control. A named entry wins
    // over a generic one in the same map, but a generic entry in a derived map still wins over a
    // named entry in a base map.
    for (int pass = 0; pass < 2; ++pass) {
      for (const DUI_MSGMAP_ENTRY* entry = map->lpEntries; entry && entry->sMsgType; ++entry) {
        const bool named = entry->sCtrlName && *entry->sCtrlName;
        if (named != (pass == 0) || msg.sType != entry->sMsgType) continue;
        if (named && sender != entry->sCtrlName) continue;
        (this->*(entry->pfn))(msg);
        return true;
      }
    }
  }
  return false;
}

// ---------------------------------------------------------------- WindowImplBase
DUI_BEGIN_MESSAGE_MAP(WindowImplBase, CNotifyPump)
  DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, OnClick)
  DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, OnTimer)
DUI_END_MESSAGE_MAP()

void FailLayout(const std::wstring& layoutFile) {
  // Traces the failure and shows an unowned error box naming the layout file; the process then
  // ends, and callers rely on this never returning.
  TraceLine(L"ui: the layout %s cannot be loaded\r\n", layoutFile.c_str());
  const std::wstring text = L"加载资源文件失败：" + layoutFile;
  ::MessageBoxW(nullptr, text.c_str(), L"Duilib", MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

// Notifications that no map entry takes are dropped.
void WindowImplBase::Notify(TNotifyUI& msg) { LoopDispatch(msg); }

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (!msg.pSender) return;
  const std::wstring& name = msg.pSender->GetName();
  // Minimise, maximise and restore go through WM_SYSCOMMAND so the system's usual handling
  // applies; closing posts WM_CLOSE.
  if (name == L"minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  else if (name == L"closebtn") Close(IDOK);
}

LRESULT WindowImplBase::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) {
  // Only Enter and Escape key-downs consult ResponseDefaultKeyEvent, and its result becomes
  // bHandled; the return value is always 0.
  if (uMsg == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) bHandled = ResponseDefaultKeyEvent(wParam);
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) {
  // The skin draws the whole window: no system caption or border.
  const LONG_PTR style = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME)) |
                                           WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MINIMIZEBOX);
  // SWP_FRAMECHANGED makes the system recompute the frame with the style set just above.
  SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  // The paint manager is bound to the handle before the layout is built into it.
  m_pm.Init(m_hWnd, GetWindowClassName());
  m_pm.AddPreMessageFilter(this);
  m_pm.SetTextQuery(this);
  CDialogBuilder builder;
  const std::wstring layout = GetSkinFile();
  CControlUI* root = builder.Create(layout, GetSkinType(), this, &m_pm);
  // A missing or unparsable layout ends the process inside FailLayout, so root is non-null below.
  if (!root) FailLayout(layout);
  m_pm.AttachDialog(root);
  m_pm.AddNotifier(this);
  // The layout's initial size is scaled here. A zero or negative size keeps the size given at
  // creation.
  const SIZE size = m_pm.ScaleSize(m_pm.GetInitSize());
  if (size.cx > 0 && size.cy > 0)
    SetWindowPos(m_hWnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The shadow comes after the first frame: its message is posted behind the first paint's.
  if (m_pm.IsShowShadow() && m_pm.IsLayered()) ::PostMessageW(m_hWnd, WM_DUI_SHADOW, 0, 0);
  // Runs after the tree is attached and sized, so derived classes can look up controls by name.
  InitWindow();
  bHandled = true;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
  // Left unhandled so the paint manager and then DefWindowProcW see the close.
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
  // The shadow goes with its owner; the message still continues to the later stages.
  m_shadow.Destroy();
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  bHandled = true;
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ScreenToClient(m_hWnd, &pt);
  RECT client{};
  GetClientRect(m_hWnd, &client);
  // No resize borders while maximised.
  if (!IsZoomed(m_hWnd)) {
    const RECT box = m_pm.ScaleEdges(m_pm.GetSizeBox());
    const RECT boxRaw = m_pm.GetSizeBox();
    // Resizing is enabled only when some unscaled edge is nonzero. The scaled box sets the band
    // widths, and corners are tested before edges.
    if (boxRaw.left || boxRaw.top || boxRaw.right || boxRaw.bottom) {
      // Example with a scaled box of 4 in a 400 x 300 client: y = 2 and x = 398 give HTTOPRIGHT,
      // because 2 < 4 and 398 > 396.
      if (pt.y < client.top + box.top) {
        if (pt.x < client.left + box.left) return HTTOPLEFT;
        if (pt.x > client.right - box.right) return HTTOPRIGHT;
        return HTTOP;
      }
      if (pt.y > client.bottom - box.bottom) {
        if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
        if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
        return HTBOTTOM;
      }
      if (pt.x < client.left + box.left) return HTLEFT;
      if (pt.x > client.right - box.right) return HTRIGHT;
    }
  }
  // Left and right of the caption are insets from the client's sides, while top and bottom are
  // measured from the client's top.
  const RECT raw = m_pm.GetCaptionRect();
  const RECT caption{m_pm.ScaleValue(raw.left), m_pm.ScaleValue(raw.top), m_pm.ScaleValue(raw.right),
                     m_pm.ScaleValue(raw.bottom)};
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      pt.y < caption.bottom) {
    CControlUI* control = m_pm.FindControl(pt);
    // The caption drags the window except over input controls, which keep their clicks.
    if (!control || !control->IsInputControl()) return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& bHandled) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  const SIZE min = m_pm.ScaleSize(m_pm.GetMinInfo());
  // Only positive layout minima override. bHandled stays false so default processing still fills
  // the rest.
  if (min.cx > 0) info->ptMinTrackSize.x = min.cx;
  if (min.cy > 0) info->ptMinTrackSize.y = min.cy;
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::OnDpiChanged(UINT, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  bHandled = true;
  // Marked handled either way, so the message never reaches the paint manager or DefWindowProcW.
  if (!m_pm.IsAutoDPI()) return 0;
  // The low word of wParam carries the new horizontal DPI.
  m_pm.SetDPI(LOWORD(wParam));
  const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
  if (suggested)
    SetWindowPos(m_hWnd, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& bHandled) {
  bHandled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  bool handled = true;
  switch (uMsg) {
    case WM_CREATE: result = OnCreate(uMsg, wParam, lParam, handled); break;
    case WM_CLOSE: result = OnClose(uMsg, wParam, lParam, handled); break;
    case WM_DESTROY: result = OnDestroy(uMsg, wParam, lParam, handled); break;
    case WM_NCHITTEST: result = OnNcHitTest(uMsg, wParam, lParam, handled); break;
    case WM_GETMINMAXINFO: result = OnGetMinMaxInfo(uMsg, wParam, lParam, handled); break;
    case 0x02E0 /* WM_DPICHANGED */: result = OnDpiChanged(uMsg, wParam, lParam, handled); break;
    // Returning 0 leaves no non-client area, so the client rectangle is the whole window.
    case WM_NCCALCSIZE: result = 0; break;  // the client area is the whole window
    case WM_NCPAINT: result = 0; break;
    // Returning TRUE skips the default frame painting on deactivation; default handling runs only
    // while the window is minimised.
    case WM_NCACTIVATE: result = IsIconic(m_hWnd) ? DefWindowProcW(m_hWnd, uMsg, wParam, lParam) : TRUE; break;
    // Nonzero reports the background as erased, so no default erase happens before painting.
    case WM_ERASEBKGND: result = 1; break;
    case WM_WINDOWPOSCHANGED:
    case WM_SHOWWINDOW:
    case WM_SIZE:
      // Moves, resizes and show changes post a refresh instead of updating now, so Update reads
      // the owner's rectangle after this change has been processed. The messages still go on to
      // the later stages.
      if (m_shadow.GetHWND()) ::PostMessageW(m_hWnd, WM_DUI_SHADOW, 0, 0);
      handled = false;
      break;
    case WM_DUI_SHADOW:
      // Created lazily on the first WM_DUI_SHADOW, which OnCreate posts when the layout asks for a
      // shadow on a layered window. SetSize picks up a scale change, and Update repaints only when
      // the size changed.
      if (!m_shadow.GetHWND() && m_pm.IsShowShadow() && m_pm.IsLayered()) m_shadow.Create(m_hWnd, m_pm.ScaleValue(kShadowSize));
      m_shadow.SetSize(m_pm.ScaleValue(kShadowSize));
      m_shadow.Update();
      break;
    default: handled = false; break;
  }
  if (handled) return result;
  result = HandleCustomMessage(uMsg, wParam, lParam, handled);
  if (handled) return result;
  // The paint manager gets what neither the base nor the derived class handled, and it sets result
  // when it takes a message.
  if (m_pm.MessageHandler(uMsg, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

}  // namespace qel::DuiLib
