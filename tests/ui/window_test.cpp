// Behaviour in a real window under the test display, driven by mouse and keyboard input at the
// controls' positions: clicks, hot and pushed states, options, tabs, timers, the message map,
// minimising, typing into the text entry; and the box for a layout that cannot be loaded.
#include <windows.h>
#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "msgboxanswer.h"
#include "testutil.h"
#include "uitestutil.h"

using namespace qel::DuiLib;

namespace {

// One recorded notification: its type, the sender's name, its wParam and lParam, and the tick
// count when it arrived.
struct Seen {
  std::wstring type;
  std::wstring sender;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};

// A window over Layout/Test.xml whose public counters are changed by the message map, the timer
// override and Notify; tests read them in PumpUntil conditions, because input is handled only
// while messages are pumped.
class TestWnd : public WindowImplBase {
 public:
  std::vector<Seen> seen;      // every notification
  int buttonClicks = 0;        // by the map entry for "BtnA"
  int checkChanges = 0;        // by the map entry for "Check"
  std::vector<DWORD> timerTimes;
  std::vector<WPARAM> timerIds;
  bool initialised = false;
  HWND destroyed = nullptr;

  // Records every notification, then forwards it to WindowImplBase::Notify so the base handling
  // still runs.
  void Notify(TNotifyUI& msg) override {
    seen.push_back(Seen{msg.sType, msg.pSender ? msg.pSender->GetName() : L"", msg.wParam, msg.lParam, GetTickCount()});
    WindowImplBase::Notify(msg);
  }
  void OnBtnA(TNotifyUI&) { ++buttonClicks; }
  void OnCheck(TNotifyUI&) { ++checkChanges; }
  // Does not forward to the base; it only stores the arrival time and the timer id, which the
  // timer test reads.
  void OnTimer(TNotifyUI& msg) override {
    timerTimes.push_back(GetTickCount());
    timerIds.push_back(msg.wParam);
  }
  int Count(const std::wstring& type, const std::wstring& sender) const {
    int n = 0;
    for (const Seen& s : seen) n += s.type == type && s.sender == sender;
    return n;
  }

  DUI_DECLARE_MESSAGE_MAP(TestWnd)

 protected:
  LPCWSTR GetWindowClassName() const override { return L"QelUiTestWnd"; }
  std::wstring GetSkinFile() override { return L"Layout/Test.xml"; }
  void InitWindow() override { initialised = true; }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    destroyed = m_hWnd;
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
  }
};

// Clicks on BtnA go to OnBtnA, and selection changes of Check go to OnCheck.
DUI_BEGIN_MESSAGE_MAP(TestWnd, WindowImplBase)
  DUI_ON_CLICK_CTRNAME(L"BtnA", OnBtnA)
  DUI_ON_SELECTCHANGED_CTRNAME(L"Check", OnCheck)
DUI_END_MESSAGE_MAP()

// Runs the message loop until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 3000) {
  // Unsigned tick arithmetic: GetTickCount() - start stays correct across a wrap of the counter.
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // Drains every queued message before testing done, so the condition sees the effects of all
    // input already delivered; then waits at most 10 ms for new messages instead of spinning.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // With no condition the loop runs until the time is up and returns false, which is how Pump
    // waits.
    if (done && done()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}
void Pump(DWORD ms) { PumpUntil(nullptr, ms); }

// Without MOUSEEVENTF_ABSOLUTE, dx and dy stay 0, so button presses and releases happen wherever
// the cursor already is.
void SendMouse(DWORD flags, POINT screen = POINT{0, 0}) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    // Absolute input spans 0..65535 across the primary screen: x = 0 maps to 0 and x = width - 1
    // maps to 65535.
    input.mi.dx = MulDiv(screen.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(screen.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  }
  SendInput(1, &input, sizeof(INPUT));
}

void SendKey(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, sizeof(INPUT));
}

// Each character goes as a Unicode scan code, down then up, so characters outside the keyboard
// layout still arrive; the 20 ms pump lets each one be handled before the next.
void SendText(const std::wstring& text) {
  for (wchar_t c : text) {
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wScan = input[1].ki.wScan = c;
    input[0].ki.dwFlags = KEYEVENTF_UNICODE;
    input[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
    Pump(20);
  }
}

class WindowTest : public testing::Test {
 protected:
  // The scale is fixed at 96 before the window is built so positions match the layout; the window
  // is made topmost and foreground so the synthetic input from SendInput reaches it.
  void SetUp() override {
    ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip"));
    CPaintManagerUI::SetAllDPI(96);
    ASSERT_NE(wnd.Create(nullptr, L"ui test", WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU, WS_EX_WINDOWEDGE), nullptr);
    SetWindowPos(wnd, HWND_TOPMOST, 100, 100, 0, 0, SWP_NOSIZE);
    SetForegroundWindow(wnd);
    Pump(200);
  }
  // A test may already have destroyed the window; the pump lets destruction messages finish before
  // the next test's window is created.
  void TearDown() override {
    if (IsWindow(wnd)) DestroyWindow(wnd);
    Pump(50);
  }

  CControlUI* Control(const wchar_t* name) { return wnd.FindControl(name); }
  // Client coordinates of the control's centre, shifted right by dx, turned into screen
  // coordinates for SendInput.
  POINT ScreenCentre(CControlUI* control, int dx = 0) {
    const RECT rc = control->GetPos();
    POINT pt{(rc.left + rc.right) / 2 + dx, (rc.top + rc.bottom) / 2};
    ClientToScreen(wnd, &pt);
    return pt;
  }
  void MoveTo(CControlUI* control, int dx = 0) {
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, ScreenCentre(control, dx));
    Pump(60);
  }
  // Move, press, release, with pumps between so each event is handled in order.
  void Click(CControlUI* control, int dx = 0) {
    MoveTo(control, dx);
    SendMouse(MOUSEEVENTF_LEFTDOWN);
    Pump(40);
    SendMouse(MOUSEEVENTF_LEFTUP);
    Pump(60);
  }
  // Renders a fresh frame first, so a state change such as hot or pushed shows in the sampled
  // pixel.
  DWORD PixelOf(CControlUI* control, int dx = 0, int dy = 0) {
    wnd.GetPaintManager().RenderFrame();
    const RECT rc = control->GetPos();
    return uitest::FramePixel(wnd.GetPaintManager(), (rc.left + rc.right) / 2 + dx, (rc.top + rc.bottom) / 2 + dy);
  }

  TestWnd wnd;
};

TEST_F(WindowTest, ButtonStatesAndClicksThroughTheMessageMap) {
  ASSERT_TRUE(wnd.initialised);
  RECT window{};
  GetWindowRect(wnd, &window);
  EXPECT_EQ(window.right - window.left, 320);  // the layout's size; the caption style is gone
  EXPECT_EQ(window.bottom - window.top, 240);
  auto* button = wnd.FindControl<CButtonUI>(L"BtnA");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(wnd.FindControl<COptionUI>(L"BtnA"), nullptr);  // typed lookup: wrong type is null
  // Text was drawn over the button's image: some pixels differ from the plain green.
  wnd.GetPaintManager().RenderFrame();
  EXPECT_GT(uitest::CountDifferent(wnd.GetPaintManager(), button->GetPos(), 0xFF00C800), 20);

  // 50 pixels left of the centre samples the button's image away from its text: green when normal,
  // then blue when hot, red when pushed and grey when disabled.
  EXPECT_TRUE(uitest::Near(PixelOf(button, -50), 0xFF00C800));
  MoveTo(button);
  EXPECT_TRUE(button->IsHot());
  EXPECT_TRUE(uitest::Near(PixelOf(button, -50), 0xFF0000C8)) << std::hex << PixelOf(button, -50);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  Pump(60);
  EXPECT_TRUE(button->IsPushed());
  EXPECT_TRUE(uitest::Near(PixelOf(button, -50), 0xFFC80000));
  SendMouse(MOUSEEVENTF_LEFTUP);
  // The click notification follows the release, so the count is polled rather than read at once.
  ASSERT_TRUE(PumpUntil([&] { return wnd.buttonClicks == 1; }));
  EXPECT_FALSE(button->IsPushed());
  EXPECT_EQ(wnd.Count(L"click", L"BtnA"), 1);

  // Pressed on the button, released elsewhere: no click.
  MoveTo(button);
  SendMouse(MOUSEEVENTF_LEFTDOWN);
  Pump(40);
  MoveTo(Control(L"Prog"));
  // Leaving the button while it is held clears pushed, and the release away from it gives no
  // click.
  EXPECT_FALSE(button->IsPushed());
  SendMouse(MOUSEEVENTF_LEFTUP);
  Pump(100);
  EXPECT_EQ(wnd.buttonClicks, 1);

  // Disabled: drawn with its disabled image, clicks do nothing.
  button->SetEnabled(false);
  EXPECT_TRUE(uitest::Near(PixelOf(button, -50), 0xFF808080));
  Click(button);
  EXPECT_EQ(wnd.buttonClicks, 1);
  button->SetEnabled(true);

  // Keyboard: Space and Enter on the focused button.
  button->SetFocus();
  SendKey(VK_SPACE, false);
  SendKey(VK_SPACE, true);
  ASSERT_TRUE(PumpUntil([&] { return wnd.buttonClicks == 2; }));
  SendKey(VK_RETURN, false);
  SendKey(VK_RETURN, true);
  ASSERT_TRUE(PumpUntil([&] { return wnd.buttonClicks == 3; }));
}

TEST_F(WindowTest, OptionsToggleAndRadioGroups) {
  auto* check = wnd.FindControl<COptionUI>(L"Check");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->IsSelected());
  // The sprite's first cell (red) when not selected, the fourth (yellow) when selected.
  const RECT rc = check->GetPos();
  // Offset from the centre to x = left + 7, inside the sprite cell: for a control from 10 to 110
  // the centre is 60, so boxDx = 17 - 60 = -43.
  const int boxDx = rc.left + 7 - (rc.left + rc.right) / 2;
  EXPECT_TRUE(uitest::Near(PixelOf(check, boxDx), 0xFFFF0000)) << std::hex << PixelOf(check, boxDx);
  Click(check);
  ASSERT_TRUE(PumpUntil([&] { return wnd.checkChanges == 1; }));
  EXPECT_TRUE(check->IsSelected());
  EXPECT_TRUE(uitest::Near(PixelOf(check, boxDx), 0xFFFFFF00)) << std::hex << PixelOf(check, boxDx);
  Click(check);
  ASSERT_TRUE(PumpUntil([&] { return wnd.checkChanges == 2; }));
  EXPECT_FALSE(check->IsSelected());

  // Selected by code: with and without the notification.
  check->Selected(true, false);
  EXPECT_EQ(wnd.checkChanges, 2);
  check->Selected(false);
  EXPECT_EQ(wnd.checkChanges, 3);
  check->Selected(false);  // no change, no notification
  EXPECT_EQ(wnd.checkChanges, 3);

  auto* radio1 = wnd.FindControl<COptionUI>(L"Radio1");
  auto* radio2 = wnd.FindControl<COptionUI>(L"Radio2");
  // Selecting Radio2 deselects Radio1, and each of them gets exactly one selectchanged.
  Click(radio2);
  ASSERT_TRUE(PumpUntil([&] { return radio2->IsSelected(); }));
  EXPECT_FALSE(radio1->IsSelected());
  EXPECT_EQ(wnd.Count(L"selectchanged", L"Radio1"), 1);
  EXPECT_EQ(wnd.Count(L"selectchanged", L"Radio2"), 1);
  Click(radio2);  // a selected radio stays selected
  Pump(50);
  EXPECT_TRUE(radio2->IsSelected());
}

TEST_F(WindowTest, TabSelectionNotifies) {
  auto* tabs = wnd.FindControl<CTabLayoutUI>(L"Tabs");
  ASSERT_NE(tabs, nullptr);
  EXPECT_TRUE(tabs->SelectItem(1));
  ASSERT_EQ(wnd.Count(L"tabselect", L"Tabs"), 1);
  // wParam equals the index passed, 1, and lParam is 0.
  EXPECT_EQ(wnd.seen.back().wParam, 1u);
  EXPECT_EQ(wnd.seen.back().lParam, 0);
  // The second page is shown: its background image is red.
  EXPECT_TRUE(uitest::Near(PixelOf(Control(L"Page1"), 0, 40), 0xFFC80000));
  // A click where the hidden page's button was reaches no hidden control.
  Click(Control(L"Page1"));
  EXPECT_EQ(wnd.buttonClicks, 0);
  // With false no notification is sent, so the count stays at 1, and the first page with BtnA is
  // shown again.
  EXPECT_TRUE(tabs->SelectItem(0, false));
  EXPECT_EQ(wnd.Count(L"tabselect", L"Tabs"), 1);
  EXPECT_TRUE(Control(L"BtnA")->IsVisible());
}

TEST_F(WindowTest, ControlTimersArriveAsTimerNotifications) {
  CControlUI* progress = Control(L"Prog");
  // Page1's timer runs at 1000 ms, so the six ticks awaited, about 600 ms at 100 ms each, are
  // expected to come only from Prog with id 1990.
  ASSERT_TRUE(progress->SetTimer(1990, 100));
  ASSERT_TRUE(Control(L"Page1")->SetTimer(1989, 1000));
  ASSERT_TRUE(PumpUntil([&] { return wnd.timerTimes.size() >= 6; }, 5000));
  for (WPARAM id : wnd.timerIds) EXPECT_EQ(id, 1990u);
  EXPECT_EQ(wnd.Count(L"timer", L"Prog"), static_cast<int>(wnd.timerTimes.size()));
  // About every 100 ms (the bounds only catch a timer that runs at a very different rate).
  const double average = double(wnd.timerTimes.back() - wnd.timerTimes.front()) / double(wnd.timerTimes.size() - 1);
  EXPECT_GT(average, 50.0);
  EXPECT_LT(average, 400.0);
  progress->KillTimer(1990);
  const size_t count = wnd.timerTimes.size();
  // 350 ms covers more than three intervals of the killed timer, yet no tick may arrive.
  Pump(350);
  EXPECT_EQ(wnd.timerTimes.size(), count);
  // The other control's timer keeps its own id; a timer set again replaces the interval.
  ASSERT_TRUE(Control(L"Page1")->SetTimer(1989, 50));
  ASSERT_TRUE(PumpUntil([&] { return wnd.Count(L"timer", L"Page1") >= 2; }, 2000));
  // The last notification seen is expected to be a Page1 tick carrying its own id.
  EXPECT_EQ(wnd.seen.back().wParam, 1989u);
}

TEST_F(WindowTest, ToolTipOnHover) {
  MoveTo(Control(L"BtnA"));
  HWND tip = nullptr;
  // The tooltip is found by its common-controls class and must become visible within the default
  // 3000 ms.
  ASSERT_TRUE(PumpUntil([&] {
    tip = FindWindowW(L"tooltips_class32", nullptr);
    return tip && IsWindowVisible(tip);
  }));
  TTTOOLINFOW tool{};
  wchar_t text[80] = {};
  // TTM_GETTEXTW fills lpszText for the tool registered on wnd with uId 1; cbSize uses the V2
  // size, and 80 is the buffer's length in characters.
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = wnd;
  tool.uId = 1;
  tool.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&tool));
  EXPECT_STREQ(text, L"按钮");
  MoveTo(Control(L"Prog"));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(tip); }));
}

TEST_F(WindowTest, MinButtonMinimisesByDefault) {
  // The map has no entry for minbtn; the window still minimises, and the click is still recorded
  // as a notification.
  Click(Control(L"minbtn"));
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(wnd) != FALSE; }));
  EXPECT_EQ(wnd.Count(L"click", L"minbtn"), 1);
}

TEST_F(WindowTest, TypingIntoTheTextEntry) {
  auto* edit = wnd.FindControl<CRichEditUI>(L"Edit");
  ASSERT_NE(edit, nullptr);
  Click(edit);
  // The native edit window exists only after the click, and keyboard focus reaching it is polled
  // for separately before any key is sent.
  ASSERT_TRUE(PumpUntil([&] { return edit->GetEditWindow() != nullptr; }));
  EXPECT_TRUE(edit->IsFocused());
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == edit->GetEditWindow(); }));
  // End moves the caret after the preset text, so the typed characters are appended to it.
  SendKey(VK_END, false);
  SendKey(VK_END, true);
  SendText(L"X1中");
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == L"$global_install_path$X1中"; }))
      << testing::PrintToString(edit->GetText());
  EXPECT_GE(wnd.Count(L"textchanged", L"Edit"), 3);
  // Select everything (Shift+Home from the end) and paste over it.
  const std::wstring pasted = L"D:\\粘贴\\Folder";
  ASSERT_TRUE(qeltest::SetClipboardText(wnd, pasted));
  // Shift held through Home selects from the end back to the start; Ctrl+V then replaces the
  // selection with the clipboard text.
  SendKey(VK_SHIFT, false);
  SendKey(VK_HOME, false);
  SendKey(VK_HOME, true);
  SendKey(VK_SHIFT, true);
  SendKey(VK_CONTROL, false);
  SendKey('V', false);
  SendKey('V', true);
  SendKey(VK_CONTROL, true);
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == pasted; })) << testing::PrintToString(edit->GetText());
  SendText(L"X1中");
  ASSERT_TRUE(PumpUntil([&] { return edit->GetText() == pasted + L"X1中"; }));
  // Leaving the field keeps the text and ends the native editing window.
  Click(Control(L"BtnA"));
  ASSERT_TRUE(PumpUntil([&] { return edit->GetEditWindow() == nullptr; }));
  EXPECT_EQ(edit->GetText(), pasted + L"X1中");
  edit->SetText(L"C:\\Program Files\\QMZaVo");
  EXPECT_EQ(edit->GetText(), L"C:\\Program Files\\QMZaVo");
}

TEST_F(WindowTest, IconsFromAResource) {
  // One resource id sets both the big and the small icon.
  EXPECT_TRUE(wnd.SetIcon(128));
  EXPECT_NE(SendMessageW(wnd, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(wnd, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_FALSE(wnd.SetIcon(999));  // no such resource: the icons stay
  EXPECT_NE(SendMessageW(wnd, WM_GETICON, ICON_BIG, 0), 0);
}

TEST_F(WindowTest, CentresOnTheWorkArea) {
  wnd.CenterWindow();
  RECT window{}, work{};
  GetWindowRect(wnd, &window);
  MONITORINFO monitor{sizeof(monitor)};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(wnd, MONITOR_DEFAULTTONEAREST), &monitor));
  work = monitor.rcWork;
  // Centred within one pixel: the left and right gaps, and the top and bottom gaps, may differ by
  // 1 when the leftover space is odd.
  EXPECT_LE(std::abs((window.left - work.left) - (work.right - window.right)), 1);
  EXPECT_LE(std::abs((window.top - work.top) - (work.bottom - window.bottom)), 1);
}

TEST_F(WindowTest, CaptionAreaDragsExceptOverButtons) {
  auto hit = [&](CControlUI* control, int dx) {
    const POINT pt = ScreenCentre(control, dx);
    // The screen point is packed into lParam as WM_NCHITTEST expects; the answer tells whether
    // that point drags the window.
    return SendMessageW(wnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
  };
  EXPECT_EQ(hit(Control(L"Title"), 0), HTCAPTION);
  EXPECT_EQ(hit(Control(L"minbtn"), 0), HTCLIENT);
  EXPECT_EQ(hit(Control(L"BtnA"), 0), HTCLIENT);  // below the caption area
}

class LayeredWnd : public WindowImplBase {
 protected:
  LPCWSTR GetWindowClassName() const override { return L"QelUiLayeredWnd"; }
  std::wstring GetSkinFile() override { return L"Layout/Geometry.xml"; }
};

// A layered window over Layout/Geometry.xml whose shadow must lie 14 pixels outside it at 96 DPI
// and 21 at 144 (14 × 1.5); at 144 DPI the window itself becomes 300×150.
TEST(LayeredWindow, PresentsWithShadowThatFollowsAndScales) {
  ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip"));
  CPaintManagerUI::SetAllDPI(96);
  LayeredWnd wnd;
  ASSERT_NE(wnd.Create(nullptr, L"", WS_POPUP | WS_VISIBLE, 0), nullptr);
  SetWindowPos(wnd, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  HWND shadow = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    shadow = FindWindowW(L"QelDuiShadow", nullptr);
    return shadow && IsWindowVisible(shadow);
  }));
  auto around = [&](int margin) {
    RECT w{}, s{};
    GetWindowRect(wnd, &w);
    GetWindowRect(shadow, &s);
    return s.left == w.left - margin && s.top == w.top - margin && s.right == w.right + margin &&
           s.bottom == w.bottom + margin;
  };
  EXPECT_TRUE(PumpUntil([&] { return around(14); }));
  // The frame has the layout's pixels and is transparent where nothing is drawn.
  EXPECT_EQ(uitest::FramePixel(wnd.GetPaintManager(), 1, 1), 0u);
  // One scale for all windows: the window takes the layout's size at 150 %.
  CPaintManagerUI::SetAllDPI(144);
  RECT rc{};
  EXPECT_TRUE(PumpUntil([&] {
    GetWindowRect(wnd, &rc);
    return rc.right - rc.left == 300 && rc.bottom - rc.top == 150;
  }));
  EXPECT_TRUE(PumpUntil([&] { return around(21); }));
  CPaintManagerUI::SetAllDPI(96);
  // Minimising must hide the shadow, and destroying the window must destroy it too.
  ShowWindow(wnd, SW_MINIMIZE);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(shadow); }));
  DestroyWindow(wnd);
  Pump(50);
  EXPECT_FALSE(IsWindow(shadow));
}

// Starts the harness once per bad layout; AnswerMessageBox waits up to 20 s for the failure box in
// that process and answers it with OK, after which the harness must exit with 1.
TEST(LayoutFailure, BoxAndExitCodeOne) {
  const std::wstring harness = qeltest::BuildPath(L"tests/ui/uiharness.exe");
  for (const wchar_t* layout : {L"Layout/Missing.xml", L"Layout/Broken.xml", L"Layout/Deep.xml"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(layout)));
    std::wstring command = qeltest::Quote(harness) + L" --zip " + qeltest::Quote(uitest::FixturePath(L"uiskin.zip")) +
                           L" --layout " + layout + L" --hold 100";
    STARTUPINFOW si{sizeof(si)};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    const qeltest::SeenBox box = qeltest::AnswerMessageBox(pi.dwProcessId, IDOK, 20000);
    EXPECT_TRUE(box.found);
    EXPECT_EQ(box.caption, L"Duilib");
    // The box text is a fixed prefix followed by the layout name exactly as passed.
    EXPECT_EQ(box.text, std::wstring(L"加载资源文件失败：") + layout);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // A good layout shows its window and ends with 0.
  std::wstring command = qeltest::Quote(harness) + L" --zip " + qeltest::Quote(uitest::FixturePath(L"uiskin.zip")) +
                         L" --layout Layout/Geometry.xml --hold 300";
  // With --hold 300 the harness closes its own window, so RunProcess gets its exit code within the
  // limit.
  EXPECT_EQ(qeltest::RunProcess(command, 20000), 0);
}

}  // namespace
