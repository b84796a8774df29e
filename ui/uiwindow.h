#pragma once
// Window classes: CWindowWnd (a Win32 window bound to an object), CNotifyPump (notification
// routing through a message map) and WindowImplBase, the base of a skinned window whose control
// tree comes from a layout file.
#include <windows.h>

#include <string>

#include "ui/uibuilder.h"
#include "ui/uicontainer.h"
#include "ui/uidefine.h"
#include "ui/uimanager.h"
#include "ui/uishadow.h"

namespace qel::DuiLib {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }

  // Registers the class (once) and creates the window; null (traced) on failure.
  HWND Create(HWND parent, LPCWSTR name, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
              int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU menu = nullptr);
  void ShowWindow(bool show = true, bool takeFocus = true);
  // Posts WM_CLOSE with `ret` as wParam.
  void Close(UINT ret = IDOK);
  // Centres on the owner, or on the work area of the window's monitor when it has none.
  void CenterWindow();
  // Large and small window icons from an icon resource of the module instance.
  bool SetIcon(UINT resourceId);
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  // A message box owned by this window.
  int MessageBox(LPCWSTR text, LPCWSTR caption, UINT type);

 protected:
  virtual LPCWSTR GetWindowClassName() const = 0;
  virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
  virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
  // After WM_NCDESTROY; the window handle is already cleared.
  virtual void OnFinalMessage(HWND hwnd) {}

  bool RegisterWindowClass();
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  HICON m_hIconLarge = nullptr;
  HICON m_hIconSmall = nullptr;
};

// ---------------------------------------------------------------- message maps
class CNotifyPump;
using DUI_PMSG = void (CNotifyPump::*)(TNotifyUI&);

struct DUI_MSGMAP_ENTRY {
  const wchar_t* sMsgType;  // null ends the table
  const wchar_t* sCtrlName; // empty: any control
  DUI_PMSG pfn;
};

struct DUI_MSGMAP {
  const DUI_MSGMAP* (*pfnGetBaseMap)();
  const DUI_MSGMAP_ENTRY* lpEntries;
};

// Routes a notification to the first matching entry of the most derived message map, then of
// its bases. Within one map, entries naming the control come before entries for any control.
class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  // True when a handler ran.
  bool LoopDispatch(TNotifyUI& msg);

 protected:
  static const DUI_MSGMAP* GetThisMessageMap();
  virtual const DUI_MSGMAP* GetMessageMap() const;

 private:
  static const DUI_MSGMAP_ENTRY _messageEntries[];
  static const DUI_MSGMAP messageMap;
};

// In the class:      DUI_DECLARE_MESSAGE_MAP(CMyWindow)
// In the .cpp file:  DUI_BEGIN_MESSAGE_MAP(CMyWindow, WindowImplBase)
//                      DUI_ON_CLICK_CTRNAME(L"BtnClose", OnCloseClicked)
//                      DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, OnTimer)
//                    DUI_END_MESSAGE_MAP()
#define DUI_DECLARE_MESSAGE_MAP(theClass)                                   \
 public:                                                                    \
  using DuiMapClass = theClass;                                             \
                                                                            \
 protected:                                                                 \
  [[maybe_unused]] static const ::qel::DuiLib::DUI_MSGMAP* GetThisMessageMap(); \
  const ::qel::DuiLib::DUI_MSGMAP* GetMessageMap() const override;          \
                                                                            \
 private:                                                                   \
  static const ::qel::DuiLib::DUI_MSGMAP_ENTRY _messageEntries[];           \
  static const ::qel::DuiLib::DUI_MSGMAP messageMap;                        \
                                                                            \
 public:

#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                                        \
  const ::qel::DuiLib::DUI_MSGMAP* theClass::GetThisMessageMap() { return &theClass::messageMap; }         \
  const ::qel::DuiLib::DUI_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }       \
  const ::qel::DuiLib::DUI_MSGMAP theClass::messageMap = {&baseClass::GetThisMessageMap,                   \
                                                          &theClass::_messageEntries[0]};                  \
  const ::qel::DuiLib::DUI_MSGMAP_ENTRY theClass::_messageEntries[] = {
#define DUI_END_MESSAGE_MAP() {nullptr, nullptr, nullptr}};

#define DUI_ON_MSGTYPE(msgtype, memberFxn) \
  {msgtype, L"", static_cast<::qel::DuiLib::DUI_PMSG>(&DuiMapClass::memberFxn)},
#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn) \
  {msgtype, ctrname, static_cast<::qel::DuiLib::DUI_PMSG>(&DuiMapClass::memberFxn)},
#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(::qel::DuiLib::DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(::qel::DuiLib::DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)
#define DUI_ON_TIMER() DUI_ON_MSGTYPE(::qel::DuiLib::DUI_MSGTYPE_TIMER, OnTimer)

// ---------------------------------------------------------------- skinned window base
class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  CPaintManagerUI& GetPaintManager() { return m_pm; }
  // Controls by name in the whole window or below a container; null when missing. The typed
  // forms are also null when the control has another type.
  CControlUI* FindControl(const std::wstring& name) const { return m_pm.FindControl(name); }
  template <typename T>
  T* FindControl(const std::wstring& name) const {
    return dynamic_cast<T*>(m_pm.FindControl(name));
  }
  template <typename T>
  T* FindSubControl(CControlUI* parent, const std::wstring& name) const {
    return dynamic_cast<T*>(m_pm.FindSubControlByName(parent, name));
  }

  void Notify(TNotifyUI& msg) override;
  // Default click handling: "minbtn" minimises, "maxbtn" maximises, "restorebtn" restores,
  // "closebtn" closes.
  virtual void OnClick(TNotifyUI& msg);
  // Hook for "timer" notifications that no derived map entry took (default: nothing).
  virtual void OnTimer(TNotifyUI& msg) {}

  DUI_DECLARE_MESSAGE_MAP(WindowImplBase)

 protected:
  // The layout file in the skin; a window class names its own.
  virtual std::wstring GetSkinFile() = 0;
  // Resource type when the layout is a module resource rather than a skin file.
  virtual std::wstring GetSkinType() { return L""; }
  // Runs once the layout is built and attached.
  virtual void InitWindow() {}
  // Enter and Escape reach this before anything else; true when handled (default: not).
  virtual bool ResponseDefaultKeyEvent(WPARAM key) { return false; }
  // Every message not handled by the base first comes here.
  virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnGetMinMaxInfo(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);
  virtual LRESULT OnDpiChanged(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled);

  CControlUI* CreateControl(LPCWSTR pstrClass) override { return nullptr; }
  LPCWSTR QueryControlText(LPCWSTR lpstrId, LPCWSTR lpstrType) override { return nullptr; }
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  CPaintManagerUI m_pm;
  CShadowUI m_shadow;  // when the layout asks for a shadow ("showshadow" with "bktrans")
};

// Shows the box for a layout that cannot be loaded and ends the process with exit code 1.
[[noreturn]] void FailLayout(const std::wstring& layoutFile);

}  // namespace qel::DuiLib
