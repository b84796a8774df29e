// Image attribute strings: the tokenizer, the value forms, and the image draw record at display
// scales with and without scale-specific bitmaps in the archive.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "uitestutil.h"

using namespace qel::DuiLib;

namespace {

const wchar_t kOptionImage[] =
    L"file='Image/CheckLicence.png' source='0,0,14,14' source125='0,0,18,18' source175='0,0,25,25' dest='0,1,14,15'";

struct TokenCase {
  const wchar_t* text;
  std::vector<std::pair<std::wstring, std::wstring>> pairs;
};

TEST(AttributeString, TokenizerCases) {
  const TokenCase cases[] = {
      {kOptionImage,
       {{L"dest", L"0,1,14,15"},
        {L"file", L"Image/CheckLicence.png"},
        {L"source", L"0,0,14,14"},
        {L"source125", L"0,0,18,18"},
        {L"source175", L"0,0,25,25"}}},
      {L"file=\"a.png\" dest=\"1,2,3,4\"", {{L"dest", L"1,2,3,4"}, {L"file", L"a.png"}}},
      // A quote that is never closed drops the pair and everything after it.
      {L"file='a.png' dest='0,0,1", {{L"file", L"a.png"}}},
      {L"file='a.png' dest='0,0,1 fade='9'", {{L"dest", L"0,0,1 fade="}, {L"file", L"a.png"}}},
      // A key seen again keeps the later value.
      {L"file='a.png' file='b.png'", {{L"file", L"b.png"}}},
      // No "=": no pairs.
      {L"Image/logo.png", {}},
      {L"", {}},
      // An unquoted value ends at a blank; the last one, without a blank after it, is dropped.
      {L"file=a.png", {}},
      {L"file=a.png dest='1,2,3,4'", {{L"dest", L"1,2,3,4"}, {L"file", L"a.png"}}},
      // "=" as the last character, or a quote with nothing after it.
      {L"file=", {}},
      {L"file='", {}},
      {L"file=''", {{L"file", L""}}},
      // A quoted key; a blank opens a value delimited by the next blank.
      {L"'my key'='v'", {{L"my key", L"v"}}},
      {L"a= b c", {{L"a", L"b"}}},
      // Keys are neither trimmed nor folded: only one blank after a delimited value is skipped.
      {L"file='a'  dest='1'", {{L" dest", L"1"}, {L"file", L"a"}}},
      {L"File='a'", {{L"File", L"a"}}},
  };
  for (const TokenCase& c : cases) {
    const AttributeMap map = ParseAttributeString(c.text);
    const std::vector<std::pair<std::wstring, std::wstring>> got(map.begin(), map.end());
    EXPECT_EQ(got, c.pairs) << "for: " << testing::PrintToString(std::wstring(c.text));
  }
}

TEST(AttributeString, ValueForms) {
  struct RectCase {
    const wchar_t* text;
    RECT rc;
  };
  const RectCase rects[] = {
      {L"0,1,14,15", {0, 1, 14, 15}},  {L"1,,3", {1, 0, 3, 0}},          {L"-5,2-,3,4", {-5, -2, 3, 4}},
      {L"1,2,3,4,5", {1, 2, 3, 4}},    {L"", {0, 0, 0, 0}},              {L"7", {7, 0, 0, 0}},
      {L" 1, 2", {0, 1, 0, 2}},        {L"10 20 30 40", {10, 20, 30, 40}},
  };
  for (const RectCase& c : rects) {
    const RECT rc = ParseRectValue(c.text);
    EXPECT_EQ((std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}),
              (std::vector<LONG>{c.rc.left, c.rc.top, c.rc.right, c.rc.bottom}))
        << testing::PrintToString(std::wstring(c.text));
  }
  const SIZE size = ParseSizeValue(L"16,12,99");
  EXPECT_EQ(size.cx, 16);
  EXPECT_EQ(size.cy, 12);

  EXPECT_EQ(ParseMaskValue(L"#FF00FF"), 0xFF00FFu);
  EXPECT_EQ(ParseMaskValue(L"ff00ff"), 0xFF00FFu);
  EXPECT_EQ(ParseMaskValue(L"#"), 0u);
  EXPECT_EQ(ParseFadeValue(L"128"), 128);
  EXPECT_EQ(ParseFadeValue(L"300"), 300 & 0xFF);
  EXPECT_EQ(ParseFadeValue(L"-1"), 0xFF);

  for (const wchar_t* yes : {L"true", L"on", L"yes", L"ok", L"1", L"TRUE", L"False", L"x"})
    EXPECT_TRUE(ParseBoolValue(yes)) << testing::PrintToString(std::wstring(yes));
  for (const wchar_t* no : {L"false", L"off", L"no", L"cancel", L"0", L""})
    EXPECT_FALSE(ParseBoolValue(no)) << testing::PrintToString(std::wstring(no));
}

TEST(DpiScaleTest, ValuesAndRectangles) {
  DpiScale dpi;
  EXPECT_EQ(dpi.GetScale(), 100);
  dpi.SetScale(150);
  EXPECT_EQ(dpi.Scale(1), 2);    // 1.5 rounds away from zero
  EXPECT_EQ(dpi.Scale(-1), -2);
  EXPECT_EQ(dpi.Scale(3), 5);
  // The size is scaled, then the origin: 1..4 (3 wide) becomes 2..7, not 2..6.
  const RECT rc = dpi.Scale(RECT{1, 1, 4, 4});
  EXPECT_EQ((std::vector<LONG>{rc.left, rc.top, rc.right, rc.bottom}), (std::vector<LONG>{2, 2, 7, 7}));
  dpi.SetAwareness(DpiScale::kUnaware);
  EXPECT_EQ(dpi.GetScale(), 100);
  EXPECT_EQ(dpi.Scale(3), 3);
  dpi.SetAwareness(DpiScale::kSystemAware);
  dpi.SetSystemScale(125);
  EXPECT_EQ(dpi.GetScale(), 125);
}

struct ImageCase {
  const wchar_t* archive;  // null: no archive open and no resource folder
  int dpi;                 // 0: parsed without a paint manager
  const wchar_t* image;
  const wchar_t* modify;
  const wchar_t* name;
  RECT source;
  RECT dest;
  bool scaledBitmap;
};

std::vector<LONG> Edges(const RECT& rc) { return {rc.left, rc.top, rc.right, rc.bottom}; }

TEST(ImageDrawInfoTest, ScaleSpecificBitmapsAndRectangles) {
  const ImageCase cases[] = {
      // 125 %: the @125 bitmap, source125 as written, dest scaled (top 1 stays 1, 14 -> 18).
      {L"uiskin.zip", 120, kOptionImage, L"", L"Image/CheckLicence@125.png", {0, 0, 18, 18}, {0, 1, 18, 19}, true},
      // 150 %: no source150 key, so "source" is scaled because a scale-specific bitmap is used.
      {L"uiskin.zip", 144, kOptionImage, L"", L"Image/CheckLicence@150.png", {0, 0, 21, 21}, {0, 2, 21, 23}, true},
      // 110 %: no @110 file: the base bitmap, source not scaled, dest scaled.
      {L"uiskin.zip", 106, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 14, 14}, {0, 1, 15, 16}, false},
      // 175 %: no @175 file here; source175 still applies as written.
      {L"uiskin.zip", 168, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 25, 25}, {0, 2, 25, 27}, false},
      // 100 %: no suffix, nothing scaled; dest100/source100 still apply.
      {L"uiskin.zip", 96, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 14, 14}, {0, 1, 14, 15}, false},
      {L"uiskin.zip", 96, L"file='a.png' dest='0,0,5,5' dest100='1,1,2,2' source100='3,3,4,4'", L"", L"a.png",
       {3, 3, 4, 4}, {1, 1, 2, 2}, false},
      // Without @ files in the archive every scale uses the base bitmap.
      {L"uiskin_plain.zip", 120, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 18, 18}, {0, 1, 18, 19}, false},
      {L"uiskin_plain.zip", 144, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 14, 14}, {0, 2, 21, 23}, false},
      // Without a paint manager: no suffix, no per-scale keys, nothing scaled.
      {L"uiskin.zip", 0, kOptionImage, L"", L"Image/CheckLicence.png", {0, 0, 14, 14}, {0, 1, 14, 15}, false},
      // SVG names take the suffix without any lookup.
      {L"uiskin_plain.zip", 168, L"Image/BtnClose.svg", L"", L"Image/BtnClose@175.svg", {0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {L"uiskin.zip", 144, L"Image/logo.png", L"", L"Image/logo@150.png", {0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {L"uiskin.zip", 96, L"Image/logo.png", L"", L"Image/logo.png", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      // Only the first "." receives the suffix.
      {L"uiskin.zip", 144, L"file='Image/logo.png.bak'", L"", L"Image/logo.png.bak", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      {L"uiskin.zip", 96, L"file='a.png' dest='0,0,1", L"", L"a.png", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
      // The modify string comes after the image string.
      {L"uiskin.zip", 96, L"file='a.png' dest='1,1,2,2'", L"dest='3,3,4,4' file='b.png'", L"b.png", {0, 0, 0, 0},
       {3, 3, 4, 4}, false},
      // Within one string "res" wins over "file", wherever it stands.
      {L"uiskin.zip", 96, L"res='r.png' file='f.png'", L"", L"r.png", {0, 0, 0, 0}, {0, 0, 0, 0}, false},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.image)) + " at dpi " + std::to_string(c.dpi) + " in " +
                 testing::PrintToString(std::wstring(c.archive)));
    ASSERT_TRUE(uitest::UseSkin(c.archive));
    CPaintManagerUI manager;
    ImageDrawInfo info;
    if (c.dpi > 0) {
      manager.SetDPI(c.dpi);
      info.Parse(c.image, c.modify, &manager);
    } else {
      info.Parse(c.image, c.modify, nullptr);
    }
    EXPECT_EQ(info.imageName, c.name);
    EXPECT_EQ(info.drawString, c.image);
    EXPECT_EQ(info.modifyString, c.modify);
    EXPECT_EQ(Edges(info.source), Edges(c.source));
    EXPECT_EQ(Edges(info.dest), Edges(c.dest));
    EXPECT_EQ(info.scaledBitmap, c.scaledBitmap);
  }
}

TEST(ImageDrawInfoTest, FlagsAndCorner) {
  ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip"));
  CPaintManagerUI manager;
  ImageDrawInfo info;
  info.Parse(L"file='x.png' restype='PNG' mask='#FF00FF' fade='128' hole='true' xtiled='yes' ytiled='0' hsl='on' "
             L"iconsize='16,12' iconalign='left' corner='1,2,3,4' ",
             L"", &manager);
  EXPECT_EQ(info.resType, L"PNG");
  EXPECT_EQ(info.mask, 0xFF00FFu);
  EXPECT_EQ(info.fade, 128);
  EXPECT_TRUE(info.hole);
  EXPECT_TRUE(info.xTiled);
  EXPECT_FALSE(info.yTiled);
  EXPECT_TRUE(info.hsl);
  EXPECT_EQ(info.iconSize.cx, 16);
  EXPECT_EQ(info.iconSize.cy, 12);
  EXPECT_EQ(info.iconAlign, L"left");
  EXPECT_EQ(Edges(info.corner), (std::vector<LONG>{1, 2, 3, 4}));

  // The corner is scaled like the source: only with a scale-specific bitmap.
  manager.SetDPI(144);
  info.Parse(L"file='Image/logo.png' corner='2,2,4,4'", L"", &manager);
  EXPECT_TRUE(info.scaledBitmap);
  EXPECT_EQ(Edges(info.corner), (std::vector<LONG>{3, 3, 6, 6}));
  info.Parse(L"file='Image/green.png' corner='2,2,4,4'", L"", &manager);
  EXPECT_FALSE(info.scaledBitmap);
  EXPECT_EQ(Edges(info.corner), (std::vector<LONG>{2, 2, 4, 4}));
}

TEST(ImageDrawInfoTest, WithoutArchiveLooksInTheResourceFolder) {
  CPaintManagerUI::Term();  // no archive open
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder = std::wstring(temp) + L"uiattr_res\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"Image").c_str(), nullptr);
  HANDLE file = CreateFileW((folder + L"Image\\logo@125.png").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  CPaintManagerUI::SetResourcePath(folder);
  CPaintManagerUI manager;
  manager.SetDPI(120);
  ImageDrawInfo info;
  info.Parse(L"Image/logo.png", L"", &manager);
  EXPECT_EQ(info.imageName, L"Image/logo@125.png");
  manager.SetDPI(144);
  info.Parse(L"Image/logo.png", L"", &manager);
  EXPECT_EQ(info.imageName, L"Image/logo.png");
  DeleteFileW((folder + L"Image\\logo@125.png").c_str());
  RemoveDirectoryW((folder + L"Image").c_str());
  RemoveDirectoryW(folder.c_str());
  CPaintManagerUI::SetResourcePath(L"");
}

}  // namespace
