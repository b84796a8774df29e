/*
 * A to-do list window: an input line with an add button, an owner-drawn list, four buttons acting
 * on the selected item, and a status line. CAppWindow keeps the items in items_ and mirrors them
 * into the list box through Refill. Every change (add, toggle, delete, move) edits items_, refills
 * the list with the new selection and then saves through file_. LoadList runs before the window
 * exists. WindowProc ties the window to its object at WM_NCCREATE, and Handle builds the controls
 * at WM_CREATE. A failed load can block saving for the whole session, and the private messages
 * kMsgSaveNow and kMsgBringForward let another window request a save or bring this one forward.
 */
#include "appwindow.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>

#include "base/trace.h"

namespace qel {
namespace {

constexpr UINT kTrayIconId = 1;
#ifndef WM_DPICHANGED
constexpr UINT WM_DPICHANGED = 0x02E0;
#endif

// The result looks like "(5) " followed by the system's text for the code, with trailing line
// breaks and spaces removed. Codes without a system text give just "(code) ".
std::wstring ErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the buffer, which has to be released
  // with LocalFree.
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return L"(" + std::to_wstring(error) + L") " + text;
}

UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // GetDpiForWindow is looked up at run time, and only once, because older Windows versions lack
  // it. The fallbacks are the DC's vertical DPI and then 96.
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow) {
    const UINT dpi = getDpiForWindow(hwnd);
    if (dpi) return dpi;
  }
  HDC dc = GetDC(hwnd);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(hwnd, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

CAppWindow::CAppWindow(std::wstring dataFolder) : file_(std::move(dataFolder)) {}

bool CAppWindow::RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CAppWindow::WindowProc;
  wc.hInstance = instance;
  // Icon resource 1 serves as both the large and the small icon. AddTrayIcon reads the small icon
  // back from the class.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kAppWindowClass;
  if (!RegisterClassExW(&wc)) {
    TraceFailure(L"QMZaVo: RegisterClassExW failed\r\n");
    return false;
  }
  return true;
}

bool CAppWindow::Create(HINSTANCE instance, bool hidden) {
  LoadList();  // before the window exists: nobody can ask it to save a list it has not read
  // Passing this as the creation parameter lets WindowProc attach the object at WM_NCCREATE,
  // before WM_CREATE arrives.
  hwnd_ = CreateWindowExW(0, kAppWindowClass, kAppWindowName, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                          CW_USEDEFAULT, CW_USEDEFAULT, 480, 560, nullptr, nullptr, instance, this);
  if (!hwnd_) {
    TraceFailure(L"QMZaVo: CreateWindowExW failed\r\n");
    return false;
  }
  // A hidden start shows only the tray icon. The window appears when BringForward runs.
  if (hidden) {
    AddTrayIcon();
  } else {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    UpdateWindow(hwnd_);
    SetFocus(GetDlgItem(hwnd_, kIdInput));
  }
  return true;
}

LRESULT CALLBACK CAppWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_NCCREATE find no object in GWLP_USERDATA and go to
  // DefWindowProcW.
  CAppWindow* self = reinterpret_cast<CAppWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<CAppWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // hwnd_ is set here because Handle uses it during WM_CREATE, before CreateWindowExW has
    // returned.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

// Enter in the input line adds the item.
LRESULT CALLBACK CAppWindow::InputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR data) {
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    // The subclass data is the owning CAppWindow, registered in CreateChildren.
    reinterpret_cast<CAppWindow*>(data)->AddFromInput();
    return 0;
  }
  // Asking for the Enter key-down keeps a dialog manager from consuming it as the default button.
  if (message == WM_GETDLGCODE && lParam && reinterpret_cast<const MSG*>(lParam)->message == WM_KEYDOWN &&
      reinterpret_cast<const MSG*>(lParam)->wParam == VK_RETURN) {
    return DLGC_WANTMESSAGE | DefSubclassProc(hwnd, message, wParam, lParam);
  }
  if (message == WM_CHAR && (wParam == L'\r' || wParam == L'\n')) return 0;  // no beep
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT CAppWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // This order matters: the controls must exist before ApplyDpi sets their fonts and layout.
      // The status from loading is shown next, then the first item is selected when there is one.
      CreateChildren();
      ApplyDpi(WindowDpi(hwnd_));
      SetStatus(loadStatus_);
      Refill(items_.empty() ? -1 : 0);
      return 0;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DPICHANGED: {
      // The high word carries the new vertical DPI, and lParam points to the window rectangle the
      // system suggests for it.
      ApplyDpi(HIWORD(wParam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdAdd: AddFromInput(); return 0;
        case kIdDone: ToggleSelected(); return 0;
        case kIdDelete: DeleteSelected(); return 0;
        case kIdUp: MoveSelected(-1); return 0;
        case kIdDown: MoveSelected(1); return 0;
        case kIdList:
          if (HIWORD(wParam) == LBN_DBLCLK) ToggleSelected();
          return 0;
        default: break;
      }
      break;
    case WM_MEASUREITEM:
      if (wParam == kIdList) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = static_cast<UINT>(ItemHeight());
        return TRUE;
      }
      break;
    case WM_DRAWITEM:
      if (wParam == kIdList) {
        DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      break;
    case WM_VKEYTOITEM:  // keys in the list box
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(hwnd_, kIdList)) {
        switch (LOWORD(wParam)) {
          // Returning -2 tells the list box the key was handled. Returning -1 below lets it run
          // its default action.
          case VK_DELETE: DeleteSelected(); return -2;
          case VK_SPACE: ToggleSelected(); return -2;
          default: break;
        }
      }
      return -1;
    case kMsgSaveNow:
      // The sender receives 1 when the list was saved and 0 when it was not or saving is blocked.
      return SaveNow() ? 1 : 0;
    case kMsgBringForward:
      BringForward();
      return 0;
    case kMsgTrayIcon:
      if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_LBUTTONDBLCLK) BringForward();
      return 0;
    case WM_QUERYENDSESSION:
      SaveNow();
      // The session may end even when saving failed.
      return TRUE;
    case WM_CLOSE:
      // A list that cannot be saved is not dropped silently: a visible window asks first.
      if (!SaveNow() && IsWindowVisible(hwnd_) &&
          MessageBoxW(hwnd_, (StatusText() + L"\r\n\r\n关闭后，本次的修改将会丢失。仍要关闭吗？").c_str(), L"QumoZaVo",
                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      RemoveTrayIcon();
      // Ends the message loop.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void CAppWindow::CreateChildren() {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE));
  auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD exStyle, int id) {
    // Each control starts at 10 by 10 pixels; Layout gives it its real place.
    HWND h = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (!h) TraceFailure(L"QMZaVo: a child control could not be created\r\n");
    return h;
  };
  HWND input = child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kIdInput);
  if (input) {
    // The input is limited to kMaxTodoTextLength characters.
    SendMessageW(input, EM_LIMITTEXT, kMaxTodoTextLength, 0);
    SendMessageW(input, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"输入待办事项，按回车添加"));
    SetWindowSubclass(input, &CAppWindow::InputProc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  child(L"BUTTON", L"添加", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdAdd);
  child(L"LISTBOX", L"",
        WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_WANTKEYBOARDINPUT | LBS_OWNERDRAWFIXED |
            LBS_HASSTRINGS,
        WS_EX_CLIENTEDGE, kIdList);
  child(L"BUTTON", L"完成", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdDone);
  child(L"BUTTON", L"删除", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdDelete);
  child(L"BUTTON", L"上移", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdUp);
  child(L"BUTTON", L"下移", WS_TABSTOP | BS_PUSHBUTTON, 0, kIdDown);
  child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 0, kIdStatus);
}

void CAppWindow::ApplyDpi(UINT dpi) {
  dpi_ = dpi ? dpi : 96;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW font{};
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    font = metrics.lfMessageFont;
  } else {
    font.lfHeight = -12;
    wcscpy(font.lfFaceName, L"Segoe UI");
  }
  // At 96 DPI, MulDiv(12, 96, 72) is 16, and -16 * 3 / 4 gives a height of -12. At 144 DPI the
  // height is -18.
  font.lfHeight = -MulDiv(12, static_cast<int>(dpi_), 72) * 3 / 4;  // about 9 pt
  UniqueGdiObject newFont(CreateFontIndirectW(&font));
  font.lfStrikeOut = TRUE;
  UniqueGdiObject strikeFont(CreateFontIndirectW(&font));
  // Each font replaces the previous one only when it could be created, so a failure keeps the
  // fonts in use.
  if (strikeFont) doneFont_ = std::move(strikeFont);
  SendDlgItemMessageW(hwnd_, kIdList, LB_SETITEMHEIGHT, 0, ItemHeight());
  if (newFont) {
    // The font goes to every control whose id lies between kIdInput and kIdStatus. It is kept in
    // font_ because WM_SETFONT leaves ownership with the caller, and the controls use it only as
    // long as it exists.
    for (int id = kIdInput; id <= kIdStatus; ++id) {
      if (HWND h = GetDlgItem(hwnd_, id)) SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(newFont.get()), TRUE);
    }
    font_ = std::move(newFont);
  }
  Layout();
}

void CAppWindow::Layout() {
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) return;
  auto px = [&](int value) { return MulDiv(value, static_cast<int>(dpi_), 96); };
  // At 96 DPI these are 8, 6, 26 and 64 pixels, scaled linearly for other DPIs.
  const int margin = px(8), gap = px(6), row = px(26), button = px(64);
  const int width = client.right - client.left, height = client.bottom - client.top;
  auto place = [&](int id, int x, int y, int w, int h) {
    if (HWND c = GetDlgItem(hwnd_, id)) MoveWindow(c, x, y, std::max(w, 0), std::max(h, 0), TRUE);
  };
  // For a client area 464 wide at 96 DPI, the input is 464 - 16 - 6 - 64 = 378 wide, and the add
  // button starts at x 392.
  place(kIdInput, margin, margin, width - 2 * margin - gap - button, row);
  place(kIdAdd, width - margin - button, margin, button, row);
  const int statusHeight = px(36);  // two lines: a failure names the folder and the cause
  const int statusTop = height - margin - statusHeight;
  const int buttonsTop = statusTop - gap - row;
  const int listTop = margin + row + gap;
  // For a client area 521 high at 96 DPI, the status starts at 477, the buttons at 445 and the
  // list at 40, which leaves the list 399 high. Sizes that would be negative in a very small
  // window are clamped to 0.
  place(kIdList, margin, listTop, width - 2 * margin, buttonsTop - gap - listTop);
  int x = margin;
  for (int id : {kIdDone, kIdDelete, kIdUp, kIdDown}) {
    place(id, x, buttonsTop, button, row);
    x += button + gap;
  }
  place(kIdStatus, margin, statusTop, width - 2 * margin, statusHeight);
}

void CAppWindow::LoadList() {
  const TodoFile::LoadResult loaded = file_.Load();
  items_ = loaded.items;
  switch (loaded.status) {
    case TodoFile::LoadStatus::kLoaded:
    case TodoFile::LoadStatus::kMissing:
      loadStatus_.clear();
      break;
    // The damaged file has been set aside, so later saves write a fresh file.
    case TodoFile::LoadStatus::kBrokenAside:
      loadStatus_ = L"待办列表文件已损坏，原文件已保留为 " + loaded.asidePath;
      break;
    case TodoFile::LoadStatus::kUnreadable:
      // Saving is blocked so that the list shown, which was not read from the file, cannot
      // overwrite a file that may still hold data.
      saveBlocked_ = true;
      loadStatus_ = L"无法读取待办列表 " + file_.Path() + L" " + ErrorText(loaded.error) + L"；为免覆盖，本次修改不会保存";
      break;
  }
}

bool CAppWindow::SaveNow() {
  // A blocked save leaves the status line alone, so the load message stays visible.
  if (saveBlocked_) return false;
  DWORD error = 0;
  if (!file_.Save(items_, error)) {
    SetStatus(L"无法保存待办列表到 " + file_.Folder() + L" " + ErrorText(error));
    return false;
  }
  // A successful save clears the status line, including a message about a damaged file.
  SetStatus(L"");
  return true;
}

void CAppWindow::Refill(int select) {
  HWND list = GetDlgItem(hwnd_, kIdList);
  if (!list) return;
  // Redraw is turned off while the list is rebuilt and restored afterwards.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const TodoItem& item : items_) {
    const LRESULT index = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
    // The item data holds 1 for a finished item and 0 otherwise; DrawItem reads it back.
    if (index >= 0) SendMessageW(list, LB_SETITEMDATA, index, item.done ? 1 : 0);
  }
  // An index outside the list, such as -1 for an empty list, leaves no item selected.
  if (select >= 0 && select < static_cast<int>(items_.size())) SendMessageW(list, LB_SETCURSEL, select, 0);
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
}

// The height is 24 pixels at 96 DPI and 36 at 144 DPI.
int CAppWindow::ItemHeight() const { return MulDiv(24, static_cast<int>(dpi_), 96); }

// A check box, then the text; finished items are struck through in the grey text colour.
void CAppWindow::DrawItem(const DRAWITEMSTRUCT& item) {
  // An itemID of -1 arrives when the list has no items, for example when an empty list gets focus;
  // nothing is drawn.
  if (item.itemID == static_cast<UINT>(-1)) return;
  HDC dc = item.hDC;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const bool done = SendMessageW(item.hwndItem, LB_GETITEMDATA, item.itemID, 0) == 1;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const int height = item.rcItem.bottom - item.rcItem.top;
  // For a 24-pixel row, the check box is 14 pixels with a padding of 5, and the text starts 10
  // pixels right of the box.
  const int box = height * 3 / 5;
  const int pad = (height - box) / 2;
  RECT check = {item.rcItem.left + pad, item.rcItem.top + pad, item.rcItem.left + pad + box, item.rcItem.top + pad + box};
  DrawFrameControl(dc, &check, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_FLAT | (done ? DFCS_CHECKED : 0));
  const LRESULT length = SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
  std::wstring text(length > 0 ? static_cast<size_t>(length) + 1 : 1, L'\0');
  const LRESULT got = SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // The struck-through font is used only for finished items and only when it could be created.
  HGDIOBJ oldFont = SelectObject(dc, done && doneFont_ ? doneFont_.get() : font_.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : done ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
  RECT textRect = item.rcItem;
  textRect.left = check.right + pad * 2;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
            DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
  if (oldFont) SelectObject(dc, oldFont);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

int CAppWindow::Selected() const {
  const LRESULT index = SendDlgItemMessageW(hwnd_, kIdList, LB_GETCURSEL, 0, 0);
  // LB_ERR (-1) and any index beyond items_ both map to -1, the value the edit commands treat as
  // no selection.
  return (index >= 0 && index < static_cast<LRESULT>(items_.size())) ? static_cast<int>(index) : -1;
}

void CAppWindow::AddFromInput() {
  HWND input = GetDlgItem(hwnd_, kIdInput);
  if (!input) return;
  const int length = GetWindowTextLengthW(input);
  std::wstring text(static_cast<size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(input, text.data(), length + 1)));
  // The text is kept as CleanTodoText returns it, and nothing is added when that is empty. The new
  // item becomes the selected last item.
  text = CleanTodoText(text);
  if (text.empty()) return;
  items_.push_back(TodoItem{text, false});
  SetWindowTextW(input, L"");
  Refill(static_cast<int>(items_.size()) - 1);
  SaveNow();
}

void CAppWindow::ToggleSelected() {
  const int index = Selected();
  if (index < 0) return;
  items_[index].done = !items_[index].done;
  Refill(index);
  SaveNow();
}

void CAppWindow::DeleteSelected() {
  const int index = Selected();
  if (index < 0) return;
  items_.erase(items_.begin() + index);
  // Deleting index 2 of three items selects index 1. Deleting the only item passes -1, so nothing
  // is selected.
  Refill(std::min(index, static_cast<int>(items_.size()) - 1));
  SaveNow();
}

void CAppWindow::MoveSelected(int delta) {
  const int index = Selected();
  const int target = index + delta;
  // Moving index 0 up or the last index down does nothing.
  if (index < 0 || target < 0 || target >= static_cast<int>(items_.size())) return;
  std::swap(items_[index], items_[target]);
  Refill(target);
  SaveNow();
}

void CAppWindow::SetStatus(const std::wstring& text) {
  SetDlgItemTextW(hwnd_, kIdStatus, text.c_str());
  if (!text.empty()) TraceLine(L"QMZaVo: %s\r\n", text.c_str());
}

std::wstring CAppWindow::StatusText() const {
  wchar_t text[2048] = {};
  // Texts longer than 2047 characters are cut off.
  GetDlgItemTextW(hwnd_, kIdStatus, text, 2048);
  return text;
}

void CAppWindow::BringForward() {
  // The tray icon is removed because the window itself is now shown.
  RemoveTrayIcon();
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  else ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(GetDlgItem(hwnd_, kIdInput));
}

void CAppWindow::AddTrayIcon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  data.uID = kTrayIconId;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
  data.uCallbackMessage = kMsgTrayIcon;
  data.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICONSM));
  wcscpy(data.szTip, L"QumoZaVo");
  // trayIcon_ records whether the icon was added, so RemoveTrayIcon deletes only an icon that
  // exists and can run any number of times.
  trayIcon_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (!trayIcon_) TraceFailure(L"QMZaVo: Shell_NotifyIconW failed\r\n");
}

void CAppWindow::RemoveTrayIcon() {
  if (!trayIcon_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = hwnd_;
  data.uID = kTrayIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  trayIcon_ = false;
}

}  // namespace qel
