#pragma once
// Shared declarations of the framework: events, notifications and the receiver interfaces.
#include <windows.h>

#include <string>

namespace qel::DuiLib {

class CControlUI;

// Private window messages of the paint manager.
inline constexpr UINT WM_DUI_ENDEDIT = WM_APP + 0x3A1;
inline constexpr UINT WM_DUI_LAYEREDPAINT = WM_APP + 0x3A2;
inline constexpr UINT WM_DUI_ASYNCNOTIFY = WM_APP + 0x3A3;
inline constexpr UINT WM_DUI_SHADOW = WM_APP + 0x3A4;

// Events the paint manager delivers to a control (CControlUI::DoEvent).
enum EventType {
  UIEVENT_UNUSED = 0,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSEHOVER,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_DBLCLICK,
  UIEVENT_SCROLLWHEEL,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_SETFOCUS,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
};

struct TEventUI {
  int type = UIEVENT_UNUSED;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{};
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Notification names used by the built-in controls.
inline constexpr const wchar_t* DUI_MSGTYPE_CLICK = L"click";
inline constexpr const wchar_t* DUI_MSGTYPE_SELECTCHANGED = L"selectchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_TIMER = L"timer";
inline constexpr const wchar_t* DUI_MSGTYPE_TABSELECT = L"tabselect";
inline constexpr const wchar_t* DUI_MSGTYPE_SETFOCUS = L"setfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_KILLFOCUS = L"killfocus";
inline constexpr const wchar_t* DUI_MSGTYPE_TEXTCHANGED = L"textchanged";
inline constexpr const wchar_t* DUI_MSGTYPE_RETURN = L"return";
inline constexpr const wchar_t* DUI_MSGTYPE_WINDOWINIT = L"windowinit";

// A control notification. For "timer" wParam is the control's timer id; for "tabselect" wParam
// is the new index and lParam the old one.
struct TNotifyUI {
  std::wstring sType;
  std::wstring sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual void Notify(TNotifyUI& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

// Sees every window message before the paint manager handles it.
class IMessageFilterUI {
 public:
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;

 protected:
  ~IMessageFilterUI() = default;
};

// Creates controls of class names the builder does not know.
class IDialogBuilderCallback {
 public:
  virtual CControlUI* CreateControl(LPCWSTR pstrClass) = 0;

 protected:
  ~IDialogBuilderCallback() = default;
};

// Supplies control texts by id (attribute "textid") instead of the layout's literal text.
class IQueryControlText {
 public:
  virtual LPCWSTR QueryControlText(LPCWSTR lpstrId, LPCWSTR lpstrType) = 0;

 protected:
  ~IQueryControlText() = default;
};

}  // namespace qel::DuiLib
