// Building control trees from layouts: the window attributes, fonts and defaults, control types
// and attributes, the layout's rectangles at several scales, and layouts that cannot be built.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "uitestutil.h"

using namespace qel::DuiLib;

namespace {

std::vector<LONG> Edges(const RECT& rc) { return {rc.left, rc.top, rc.right, rc.bottom}; }

// A manager without a window lays the tree out in the layout's size at its scale.
struct Built {
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = nullptr;

  explicit Built(const std::wstring& layout, int dpi = 96) {
    manager.SetDPI(dpi);
    root = builder.Create(layout, L"", nullptr, &manager);
    if (root) {
      manager.AttachDialog(root);
      manager.RenderFrame();
    }
  }
};

class BuilderTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip")); }
};

TEST_F(BuilderTest, WindowAttributesFontsAndDefaults) {
  Built built(L"Layout/Test.xml");
  ASSERT_NE(built.root, nullptr) << built.builder.GetError();
  CPaintManagerUI& m = built.manager;
  EXPECT_EQ(m.GetInitSize().cx, 320);
  EXPECT_EQ(m.GetInitSize().cy, 240);
  EXPECT_EQ(m.GetMinInfo().cx, 320);
  EXPECT_EQ(Edges(m.GetCaptionRect()), (std::vector<LONG>{0, 0, 0, 30}));
  EXPECT_EQ(m.GetTextRenderingHint(), 4);
  EXPECT_TRUE(m.IsGdiplusText());
  EXPECT_FALSE(m.IsNormalTab());
  EXPECT_FALSE(m.IsKillFocusSendButtonUp());
  // Fonts come from the included font table; the default font stands in for unknown ids.
  EXPECT_EQ(m.GetFontInfo(1)->size, 16);
  EXPECT_TRUE(m.GetFontInfo(1)->bold);
  EXPECT_TRUE(m.GetFontInfo(2)->underline);
  EXPECT_EQ(m.GetFontInfo(77)->size, 12);
  EXPECT_NE(m.GetFont(0), nullptr);
  // A shared font is known to another window without its own table.
  CPaintManagerUI other;
  EXPECT_EQ(other.GetFontInfo(1000)->size, 14);
  // "Default" gives labels white text.
  auto* title = dynamic_cast<CLabelUI*>(m.FindControl(L"Title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetTextColor(), 0xFFFFFFFFu);

  Built geometry(L"Layout/Geometry.xml");
  ASSERT_NE(geometry.root, nullptr);
  EXPECT_TRUE(geometry.manager.IsLayered());
  EXPECT_TRUE(geometry.manager.IsShowShadow());
  EXPECT_TRUE(geometry.manager.IsAutoDPI());
  EXPECT_TRUE(geometry.manager.IsOutlineText());
}

TEST_F(BuilderTest, ControlsTypesAndAttributes) {
  Built built(L"Layout/Test.xml");
  ASSERT_NE(built.root, nullptr);
  CPaintManagerUI& m = built.manager;
  struct Case {
    const wchar_t* name;
    const wchar_t* type;
    const wchar_t* userData;
  };
  const Case cases[] = {
      {L"Root", L"ContainerUI", L""},          {L"Tabs", L"TabLayoutUI", L""},
      {L"Page0", L"VerticalLayoutUI", L""},    {L"Caption", L"HorizontalLayoutUI", L""},
      {L"BtnA", L"ButtonUI", L"ButtonData"},   {L"Check", L"OptionUI", L"CheckData"},
      {L"Edit", L"RichEditUI", L"EditData"},   {L"Prog", L"ProgressUI", L""},
      {L"LabelAuto", L"LabelUI", L""},         {L"Filler", L"ControlUI", L""},
  };
  for (const Case& c : cases) {
    CControlUI* control = m.FindControl(c.name);
    ASSERT_NE(control, nullptr) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(control->GetClass(), c.type);
    EXPECT_EQ(control->GetUserData(), c.userData);
  }
  EXPECT_EQ(m.FindControl(L"NoSuchControl"), nullptr);
  auto* page1 = m.FindControl(L"Page1");
  EXPECT_EQ(page1->GetTag(), 2000u);
  EXPECT_FALSE(page1->IsVisible());  // the tab shows its first page
  auto* progress = dynamic_cast<CProgressUI*>(m.FindControl(L"Prog"));
  EXPECT_EQ(progress->GetValue(), 40);
  EXPECT_EQ(progress->GetMaxValue(), 100);
  progress->SetValue(150);
  EXPECT_EQ(progress->GetValue(), 100);
  EXPECT_EQ(m.FindControl(L"BtnA")->GetToolTip(), L"按钮");
  EXPECT_EQ(m.FindControl(L"Edit")->GetText(), L"$global_install_path$");
  EXPECT_TRUE(dynamic_cast<COptionUI*>(m.FindControl(L"Radio1"))->IsSelected());
  // A name looked up below a container, and not found outside it.
  EXPECT_EQ(m.FindSubControlByName(m.FindControl(L"Page0"), L"BtnA"), m.FindControl(L"BtnA"));
  EXPECT_EQ(m.FindSubControlByName(m.FindControl(L"Page1"), L"BtnA"), nullptr);
  EXPECT_EQ(m.FindSubControlByName(m.FindControl(L"Page0"), L"Page0"), nullptr);
}

TEST_F(BuilderTest, RectanglesAtScales) {
  struct Expect {
    const wchar_t* name;
    RECT at100;
    RECT at150;
  };
  // Worked out by hand: inset 10,5,10,5, child padding 2; the two free items share what the
  // fixed ones leave (the first gets the odd pixel); the float sits at pos in its parent.
  const Expect cases[] = {
      {L"V", {0, 0, 200, 100}, {0, 0, 300, 150}},
      {L"Fixed", {10, 5, 190, 25}, {15, 8, 285, 38}},
      {L"Share1", {10, 27, 190, 42}, {15, 41, 285, 63}},
      {L"Share2", {14, 47, 184, 62}, {21, 71, 276, 92}},
      {L"H", {10, 65, 190, 95}, {15, 97, 285, 142}},
      {L"HFixed", {10, 65, 50, 95}, {15, 97, 75, 142}},
      {L"HRest", {55, 65, 190, 95}, {83, 97, 285, 142}},
      {L"Float", {17, 68, 37, 78}, {26, 102, 56, 117}},
  };
  Built at100(L"Layout/Geometry.xml", 96);
  Built at150(L"Layout/Geometry.xml", 144);
  ASSERT_NE(at100.root, nullptr);
  ASSERT_NE(at150.root, nullptr);
  for (const Expect& e : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(e.name)));
    EXPECT_EQ(Edges(at100.manager.FindControl(e.name)->GetPos()), Edges(e.at100));
    EXPECT_EQ(Edges(at150.manager.FindControl(e.name)->GetPos()), Edges(e.at150));
  }
  // One scale for all windows: changing it lays an existing tree out again.
  CPaintManagerUI::SetAllDPI(144);
  at100.manager.RenderFrame();
  EXPECT_EQ(Edges(at100.manager.FindControl(L"Float")->GetPos()), Edges(RECT{26, 102, 56, 117}));
  CPaintManagerUI::SetAllDPI(96);
}

TEST_F(BuilderTest, TabSelectionAndVisibility) {
  Built built(L"Layout/Test.xml");
  auto* tabs = dynamic_cast<CTabLayoutUI*>(built.manager.FindControl(L"Tabs"));
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  EXPECT_FALSE(tabs->SelectItem(5));
  EXPECT_TRUE(tabs->SelectItem(1, false));
  EXPECT_TRUE(built.manager.FindControl(L"Page1")->IsVisible());
  EXPECT_FALSE(built.manager.FindControl(L"BtnA")->IsVisible());
  built.manager.RenderFrame();
  // The page fills the tab (below its 30-pixel top padding).
  EXPECT_EQ(Edges(built.manager.FindControl(L"Page1")->GetPos()), (std::vector<LONG>{0, 30, 320, 240}));
}

TEST_F(BuilderTest, LayoutsThatCannotBeBuilt) {
  for (const wchar_t* layout : {L"Layout/Missing.xml", L"Layout/Broken.xml", L"Layout/Empty.xml", L"Layout/Deep.xml",
                                L"Layout/SelfInclude.xml"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(layout)));
    CPaintManagerUI manager;
    CDialogBuilder builder;
    EXPECT_EQ(builder.Create(layout, L"", nullptr, &manager), nullptr);
    EXPECT_FALSE(builder.GetError().empty());
  }
  CDialogBuilder builder;
  EXPECT_EQ(builder.CreateFromText("<Window><Button", nullptr, nullptr), nullptr);
  EXPECT_EQ(builder.CreateFromText("", nullptr, nullptr), nullptr);
}

TEST_F(BuilderTest, UnknownControlsAndAttributesAreSkipped) {
  Built built(L"Layout/Unknown.xml");
  ASSERT_NE(built.root, nullptr) << built.builder.GetError();
  EXPECT_EQ(built.manager.FindControl(L"G"), nullptr);
  CControlUI* label = built.manager.FindControl(L"L");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->GetText().size(), 100000u);
}

struct Factory : IDialogBuilderCallback {
  CControlUI* CreateControl(LPCWSTR cls) override {
    if (std::wstring(cls) == L"Gadget") return new CLabelUI;
    return nullptr;
  }
};

TEST_F(BuilderTest, CallbackCreatesCustomControls) {
  Factory factory;
  CPaintManagerUI manager;
  CDialogBuilder builder;
  CControlUI* root = builder.Create(L"Layout/Unknown.xml", L"", &factory, &manager);
  ASSERT_NE(root, nullptr);
  manager.AttachDialog(root);
  ASSERT_NE(manager.FindControl(L"G"), nullptr);
  EXPECT_EQ(manager.FindControl(L"G")->GetClass(), L"LabelUI");
}

}  // namespace
