#pragma once
// The application's main window: a to-do list with an input line, kept in the data folder.
#include <windows.h>

#include <string>
#include <vector>

#include "base/scoped.h"
#include "todolist.h"

namespace qel {

// Names other programs use to find the running application (the installer asks it to save).
constexpr wchar_t kAppWindowClass[] = L"DODaduZizudaDer";
constexpr wchar_t kAppWindowName[] = L"QMRecordWnd_ZaVo";
// wParam 0, lParam 0: save the list now; answers 1 when saved, 0 when saving failed.
constexpr UINT kMsgSaveNow = 3023;
// Posted by a second start: show the window and bring it to the front.
constexpr UINT kMsgBringForward = WM_APP + 1;
// Notification-area icon callback while the window is hidden.
constexpr UINT kMsgTrayIcon = WM_APP + 2;

// Child control ids.
enum AppControlId : int {
  kIdInput = 101,  // single-line edit; Enter adds its text
  kIdAdd = 102,
  kIdList = 103,   // owner-drawn list box, one line per item (its text; item data 1 when done)
  kIdDone = 104,   // ticks or unticks the selected item
  kIdDelete = 105,
  kIdUp = 106,
  kIdDown = 107,
  kIdStatus = 108, // static text: problems with the list file
};

class CAppWindow {
 public:
  explicit CAppWindow(std::wstring dataFolder);
  CAppWindow(const CAppWindow&) = delete;
  CAppWindow& operator=(const CAppWindow&) = delete;

  static bool RegisterWindowClass(HINSTANCE instance);
  // Loads the list, then creates the window; `hidden` leaves it invisible with a notification icon.
  bool Create(HINSTANCE instance, bool hidden);
  HWND Handle() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK InputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateChildren();
  void Layout();
  void DrawItem(const DRAWITEMSTRUCT& item);
  int ItemHeight() const;
  void ApplyDpi(UINT dpi);
  void LoadList();
  bool SaveNow();
  void Refill(int select);
  int Selected() const;
  void AddFromInput();
  void ToggleSelected();
  void DeleteSelected();
  void MoveSelected(int delta);
  void SetStatus(const std::wstring& text);
  std::wstring StatusText() const;
  void BringForward();
  void AddTrayIcon();
  void RemoveTrayIcon();

  TodoFile file_;
  std::vector<TodoItem> items_;
  std::wstring loadStatus_;  // what loading found, shown once the window exists
  bool saveBlocked_ = false;  // the file on disk could not be read: never overwrite it
  HWND hwnd_ = nullptr;
  UniqueGdiObject font_;
  UniqueGdiObject doneFont_;  // struck through, for finished items
  UINT dpi_ = 96;
  bool trayIcon_ = false;
};

}  // namespace qel
