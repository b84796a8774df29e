// The product skin's layout built by the framework: the named controls the installer relies on,
// their types and user data, their rectangles in the window at 100/125/150/200 %, and a few
// pixels of each view (button colour, background, text).
#include <gtest/gtest.h>

#include <vector>

#include "uitestutil.h"
#include "testutil.h"

using namespace qel::DuiLib;

namespace {

// Flattens a RECT into a vector so one EXPECT_EQ compares all four edges and prints them on
// failure.
std::vector<LONG> Edges(const RECT& rc) { return {rc.left, rc.top, rc.right, rc.bottom}; }

class SkinTest : public testing::Test {
 protected:
  // Runs once per suite; skin_ is static, so the buffer handed to SetResourceZip lives for every
  // test of the suite, and an unreadable archive fails the suite before any layout is built.
  static void SetUpTestSuite() {
    skin_ = qeltest::ReadFileBytes(QEL_SKIN_ZIP);
    ASSERT_FALSE(skin_.empty());
    ASSERT_TRUE(CPaintManagerUI::SetResourceZip(skin_.data(), skin_.size()));
  }

  // Builds the layout at a scale with one view of the tab selected, and lays it out.
  CControlUI* Build(int dpi, int view) {
    // The scale is set before the layout is created, and each call builds a fresh tree on the same
    // manager, so a test may call Build repeatedly with different scales and views.
    manager_.SetDPI(dpi);
    CControlUI* root = builder_.Create(L"Layout/Layout.xml", L"", nullptr, &manager_);
    // On failure the caller prints builder_.GetError().
    if (!root) return nullptr;
    manager_.AttachDialog(root);
    // The second argument false selects without a tabselect notification, as TabSelectionNotifies
    // checks; if TabMain is missing or not a tab layout, view is ignored.
    if (auto* tab = dynamic_cast<CTabLayoutUI*>(manager_.FindControl(L"TabMain"))) tab->SelectItem(view, false);
    // Rendering once lays the tree out and fills the surface, so GetPos and Pixel afterwards read
    // the positions and colours of this build.
    manager_.RenderFrame();
    return root;
  }
  DWORD Pixel(int x, int y) const { return uitest::FramePixel(manager_, x, y); }

  static std::string skin_;
  CPaintManagerUI manager_;
  CDialogBuilder builder_;
};
std::string SkinTest::skin_;

TEST_F(SkinTest, NamedControlsTypesAndUserData) {
  ASSERT_NE(Build(96, 0), nullptr) << builder_.GetError();
  struct Case {
    const wchar_t* name;
    const wchar_t* type;
    const wchar_t* userData;
  };
  const Case cases[] = {
      {L"TabMain", L"TabLayoutUI", L""},
      {L"VertInitView", L"VerticalLayoutUI", L""},
      {L"VertInstallView", L"VerticalLayoutUI", L""},
      {L"VertCompleteView", L"VerticalLayoutUI", L""},
      {L"HorizCaptionBtn", L"HorizontalLayoutUI", L""},
      {L"BtnInstall", L"ButtonUI", L"InstallBtn"},
      {L"BtnLicenceLink", L"ButtonUI", L"LicenceLnk"},
      {L"BtnSelectPath", L"ButtonUI", L"SelectDirBtn"},
      {L"EditInstallPath", L"RichEditUI", L"InstallPath"},
      {L"CheckLicence", L"OptionUI", L"LicenceChk"},
      {L"CheckDesktopLaunch", L"OptionUI", L"DesktopShortcutChk"},
      {L"CheckAutoStartup", L"OptionUI", L"ShouldStartWithWindowsChk"},
      {L"ProgressInstall", L"ProgressUI", L""},
      {L"LabelInstallValue", L"LabelUI", L""},
      {L"BtnStart", L"ButtonUI", L"InstallBtn"},
      {L"minbtn", L"ButtonUI", L""},
      {L"BtnClose", L"ButtonUI", L""},
  };
  for (const Case& c : cases) {
    CControlUI* control = manager_.FindControl(c.name);
    ASSERT_NE(control, nullptr) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(control->GetClass(), c.type) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(control->GetUserData(), c.userData) << testing::PrintToString(std::wstring(c.name));
  }
  // Views that the layout must not contain.
  EXPECT_EQ(manager_.FindControl(L"VertUpdateView"), nullptr);
  EXPECT_EQ(manager_.FindControl(L"VertInfoTipView"), nullptr);
  EXPECT_EQ(manager_.FindControl(L"VertInstallView")->GetTag(), 2000u);
  EXPECT_EQ(manager_.FindControl(L"EditInstallPath")->GetText(), L"$global_install_path$");
  EXPECT_EQ(manager_.FindControl(L"BtnInstall")->GetText(), L"快速安装");
  EXPECT_EQ(manager_.FindControl(L"LabelInstallValue")->GetText(), L"安装中...  (75%)");
  for (const wchar_t* option : {L"CheckLicence", L"CheckDesktopLaunch", L"CheckAutoStartup"})
    EXPECT_TRUE(dynamic_cast<COptionUI*>(manager_.FindControl(option))->IsSelected());
  auto* progress = dynamic_cast<CProgressUI*>(manager_.FindControl(L"ProgressInstall"));
  EXPECT_EQ(progress->GetMinValue(), 0);
  EXPECT_EQ(progress->GetMaxValue(), 100);
  // The window attributes of the layout.
  EXPECT_EQ(manager_.GetInitSize().cx, 548);
  EXPECT_EQ(manager_.GetInitSize().cy, 400);
  EXPECT_EQ(Edges(manager_.GetCaptionRect()), (std::vector<LONG>{0, 0, 0, 66}));
  EXPECT_TRUE(manager_.IsLayered());
  EXPECT_TRUE(manager_.IsShowShadow());
  EXPECT_TRUE(manager_.IsOutlineText());
  EXPECT_EQ(manager_.GetTextRenderingHint(), 5);
  EXPECT_EQ(manager_.GetFontInfo(17)->size, 12);
  EXPECT_TRUE(manager_.GetFontInfo(17)->underline);
}

// One control's expected rectangle, in client coordinates, at 96, 120, 144 and 192 DPI; view is
// the tab index under which it is checked.
struct RectCase {
  const wchar_t* name;
  int view;
  RECT at100, at125, at150, at200;
};

// Worked out from the layout: fixed rows and spacers top to bottom, free spacers sharing the rest
// (the first takes the odd pixel), floating rectangles keeping their scaled size.
const RectCase kRects[] = {
    {L"BtnInstall", 0, {166, 184, 382, 222}, {208, 230, 478, 278}, {249, 276, 573, 333}, {332, 368, 764, 444}},
    {L"CheckLicence", 0, {173, 234, 275, 250}, {216, 293, 344, 313}, {260, 351, 413, 375}, {346, 468, 550, 500}},
    {L"BtnLicenceLink", 0, {275, 234, 375, 250}, {344, 293, 469, 313}, {413, 351, 563, 375}, {550, 468, 750, 500}},
    {L"EditInstallPath", 0, {84, 288, 464, 320}, {105, 361, 580, 401}, {126, 432, 696, 480}, {168, 576, 928, 640}},
    {L"BtnSelectPath", 0, {426, 288, 464, 320}, {533, 361, 581, 401}, {639, 432, 696, 480}, {852, 576, 928, 640}},
    {L"CheckDesktopLaunch", 0, {85, 338, 200, 354}, {106, 424, 250, 444}, {128, 507, 301, 531}, {170, 676, 400, 708}},
    {L"CheckAutoStartup", 0, {250, 338, 375, 354}, {313, 424, 469, 444}, {376, 507, 564, 531}, {500, 676, 750, 708}},
    {L"ProgressInstall", 1, {29, 338, 519, 344}, {36, 422, 649, 430}, {44, 506, 779, 515}, {58, 676, 1038, 688}},
    {L"LabelInstallValue", 1, {219, 360, 329, 379}, {274, 450, 412, 474}, {329, 539, 494, 568}, {438, 720, 658, 758}},
    {L"BtnStart", 2, {166, 316, 382, 354}, {208, 397, 478, 445}, {249, 474, 573, 531}, {332, 632, 764, 708}},
    {L"HorizCaptionBtn", 0, {0, 10, 548, 26}, {0, 13, 685, 33}, {0, 15, 822, 39}, {0, 20, 1096, 52}},
    {L"minbtn", 0, {494, 10, 510, 26}, {617, 13, 637, 33}, {741, 15, 765, 39}, {988, 20, 1020, 52}},
    {L"BtnClose", 0, {520, 10, 536, 26}, {650, 13, 670, 33}, {780, 15, 804, 39}, {1040, 20, 1072, 52}},
};

TEST_F(SkinTest, RectanglesAtEachScale) {
  struct Scale {
    int dpi;
    // A pointer to one of RectCase's four rectangles, so one loop picks the column for its scale:
    // c.*&RectCase::at125 is the rectangle at 120 DPI.
    RECT RectCase::*expected;
    SIZE window;
  };
  // The client sizes are 548×400 scaled: 548 * 1.25 = 685, 548 * 1.5 = 822, 548 * 2 = 1096, and
  // 400 becomes 500, 600 and 800.
  const Scale scales[] = {{96, &RectCase::at100, {548, 400}},
                          {120, &RectCase::at125, {685, 500}},
                          {144, &RectCase::at150, {822, 600}},
                          {192, &RectCase::at200, {1096, 800}}};
  for (const Scale& scale : scales) {
    // The layout is rebuilt for each view at each scale, twelve builds in all, and a control is
    // checked only in the view it belongs to.
    for (int view = 0; view < 3; ++view) {
      SCOPED_TRACE("dpi " + std::to_string(scale.dpi) + ", view " + std::to_string(view));
      ASSERT_NE(Build(scale.dpi, view), nullptr);
      EXPECT_EQ(manager_.GetClientSize().cx, scale.window.cx);
      EXPECT_EQ(manager_.GetClientSize().cy, scale.window.cy);
      for (const RectCase& c : kRects) {
        if (c.view != view) continue;
        EXPECT_EQ(Edges(manager_.FindControl(c.name)->GetPos()), Edges(c.*scale.expected))
            << testing::PrintToString(std::wstring(c.name));
      }
    }
  }
}

// A green accent: green clearly above red and blue.
bool IsAccent(DWORD argb) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  // Opaque and green at least 41 above red and above blue; for 0xFF00C800, r = 0, g = 200, b = 0,
  // so it passes.
  return (argb >> 24) == 0xFF && g > r + 40 && g > b;
}
// Counts pixels within 30 of opaque white in every channel, alpha included, over the rectangle's
// half-open range.
int CountWhite(const CPaintManagerUI& manager, const RECT& rc) {
  int n = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x)
      n += uitest::Near(uitest::FramePixel(manager, x, y), 0xFFFFFFFF, 30);
  return n;
}

TEST_F(SkinTest, ViewsPaintButtonsBackgroundsAndText) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE("dpi " + std::to_string(dpi));
    // Start view: opaque background, a green install button with white text.
    ASSERT_NE(Build(dpi, 0), nullptr);
    const RECT install = manager_.FindControl(L"BtnInstall")->GetPos();
    // A pixel 20 rows above the bottom, centred horizontally, must be fully opaque.
    EXPECT_EQ(Pixel(manager_.GetClientSize().cx / 2, manager_.GetClientSize().cy - 20) >> 24, 0xFFu);
    // Sampled 20 pixels, passed through ScaleValue, in from the button's left edge at its vertical
    // middle.
    EXPECT_TRUE(IsAccent(Pixel(install.left + manager_.ScaleValue(20), (install.top + install.bottom) / 2)))
        << std::hex << Pixel(install.left + manager_.ScaleValue(20), (install.top + install.bottom) / 2);
    EXPECT_GT(CountWhite(manager_, install), manager_.ScaleValue(40));
    // The path field shows its text: dark pixels on the light field.
    const RECT edit = manager_.FindControl(L"EditInstallPath")->GetPos();
    // The field's own colour is sampled 200 pixels right of its left edge and 6 below its top;
    // pixels of the text area's left part that differ from it by more than 60 count as text.
    EXPECT_GT(uitest::CountDifferent(manager_, RECT{edit.left + 10, edit.top + 4, edit.left + 150, edit.bottom - 4},
                                     Pixel(edit.left + 200, edit.top + 6), 60),
              manager_.ScaleValue(40));

    // Progress view: its label in white on the background, the bar's fill at 75 %.
    ASSERT_NE(Build(dpi, 1), nullptr);
    EXPECT_GT(CountWhite(manager_, manager_.FindControl(L"LabelInstallValue")->GetPos()), manager_.ScaleValue(30));
    const RECT bar = manager_.FindControl(L"ProgressInstall")->GetPos();
    const int mid = (bar.top + bar.bottom) / 2;
    // The middle of the bar, at 50 %, lies inside a 75 % fill, while 10 pixels from the right end
    // lies beyond it, so the two samples differ. For the bar from 29 to 519 at 96 DPI the right
    // sample is at x = 509, about 98 % along.
    EXPECT_NE(Pixel(bar.left + (bar.right - bar.left) / 2, mid), Pixel(bar.right - 10, mid));

    // Completion view: the start button like the install button.
    ASSERT_NE(Build(dpi, 2), nullptr);
    const RECT start = manager_.FindControl(L"BtnStart")->GetPos();
    EXPECT_TRUE(IsAccent(Pixel(start.left + manager_.ScaleValue(20), (start.top + start.bottom) / 2)));
    EXPECT_GT(CountWhite(manager_, start), manager_.ScaleValue(40));
  }
}

}  // namespace
