// Decoding skin images: PNG (libpng), JPEG (GDI+), WebP (libwebp), SVG (at a scale), premultiplied alpha,
// mask colours, and images that do not decode or are too large.
#include <gtest/gtest.h>

#include "uitestutil.h"

using namespace qel::DuiLib;

namespace {

// Indexes pBits row by row, y * nX + x, widening to size_t before multiplying; there is no bounds
// check, so callers keep x below nX and y below nY. For the 8×8 green image the centre (4, 4) is
// element 36.
DWORD PixelAt(const TImageInfo& image, int x, int y) { return image.pBits[static_cast<size_t>(y) * image.nX + x]; }

class ImageTest : public testing::Test {
 protected:
  // Every test reads its Image/... entries from the uiskin.zip fixture, so a missing archive stops
  // the test here instead of failing later on a null image.
  void SetUp() override { ASSERT_TRUE(uitest::UseSkin(L"uiskin.zip")); }
};

TEST_F(ImageTest, DecodesEachFormat) {
  struct Case {
    const wchar_t* name;
    int width, height;
    DWORD pixel;
    bool alpha;
  };
  const Case cases[] = {
      {L"Image/green.png", 8, 8, 0xFF00C800, false},
      {L"Image/photo.jpg", 8, 8, 0xFF0000FF, false},
      {L"Image/pic.webp", 6, 4, 0xFFFF0000, false},
      {L"Image/icon.svg", 16, 16, 0xFF00FF00, false},
      // Rendered at 1.75: 16 * 1.75 = 28, from the base SVG file.
      {L"Image/icon@175.svg", 28, 28, 0xFF00FF00, false},
      {L"Image/icon@125.svg", 20, 20, 0xFF00FF00, false},
      // Half-transparent red comes out premultiplied.
      {L"Image/half.png", 4, 4, 0x80800000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    ImagePtr image = LoadImageByName(c.name, L"", 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nX, c.width);
    EXPECT_EQ(image->nY, c.height);
    // Each channel, alpha included, may differ by up to 6; for the 6×4 WebP the sampled centre is
    // (3, 2).
    EXPECT_TRUE(uitest::Near(PixelAt(*image, c.width / 2, c.height / 2), c.pixel, 6))
        << std::hex << PixelAt(*image, c.width / 2, c.height / 2);
    EXPECT_EQ(image->bAlpha, c.alpha);
  }
}

TEST_F(ImageTest, PngOfEveryColourType) {
  struct Case {
    const wchar_t* name;
    int width, height, x, y;
    DWORD pixel;
    bool alpha;
  };
  const Case cases[] = {
      {L"Image/grey.png", 3, 2, 1, 1, 0xFF404040, false},
      {L"Image/greyalpha.png", 3, 2, 2, 1, 0x80808080, true},
      {L"Image/rgb16.png", 2, 2, 1, 1, 0xFF123456, false},  // the high bytes, no gamma change
      {L"Image/interlaced.png", 1, 1, 0, 0, 0xFF0000FF, false},
      {L"Image/palette.png", 3, 1, 0, 0, 0xFF00FF00, true},
      {L"Image/palette.png", 3, 1, 1, 0, 0x00000000, true},  // the palette's transparent entry
  };
  for (const Case& c : cases) {
    // palette.png appears twice, so the trace adds x to tell the two cases apart.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)) + " at " + std::to_string(c.x));
    ImagePtr image = LoadImageByName(c.name, L"", 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->nX, c.width);
    EXPECT_EQ(image->nY, c.height);
    // Tolerance 1 here, so the 16-bit sample must keep its high bytes almost exactly and the
    // palette's transparent entry must come out as zero in all four channels.
    EXPECT_TRUE(uitest::Near(PixelAt(*image, c.x, c.y), c.pixel, 1)) << std::hex << PixelAt(*image, c.x, c.y);
    EXPECT_EQ(image->bAlpha, c.alpha);
  }
}

TEST_F(ImageTest, MaskColourBecomesTransparent) {
  // The mask is given as 0xRRGGBB with no alpha; pixels of that colour come out as 0 in every
  // channel, and the image is then flagged as having alpha.
  ImagePtr image = LoadImageByName(L"Image/mask.png", L"", 0xFF00FF);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PixelAt(*image, 0, 0), 0u);
  EXPECT_EQ(PixelAt(*image, 3, 0), 0xFF0000FFu);
  EXPECT_TRUE(image->bAlpha);
}

TEST_F(ImageTest, UndecodableImagesGiveNothing) {
  for (const wchar_t* name : {L"Image/broken.png", L"Image/empty.png", L"Image/huge.svg", L"Image/broken.svg",
                              L"Image/missing.png", L"Image/icon@900.svg", L"Image/badcrc.png",
                              L"Image/truncated.png", L"Image/giant.png"}) {
    EXPECT_EQ(LoadImageByName(name, L"", 0), nullptr) << testing::PrintToString(std::wstring(name));
  }
  // The manager remembers the failure and draws nothing.
  CPaintManagerUI manager;
  // A fresh manager is asked twice for the same broken file and both calls give null; a good file
  // asked for afterwards still loads, so one failure does not block other images.
  EXPECT_EQ(manager.GetImageEx(L"Image/broken.png", L"", 0), nullptr);
  EXPECT_EQ(manager.GetImageEx(L"Image/broken.png", L"", 0), nullptr);
  EXPECT_NE(manager.GetImageEx(L"Image/green.png", L"", 0), nullptr);
}

TEST_F(ImageTest, RgbaConversionRules) {
  // Four RGBA pixels: opaque, fully transparent with its colour left in, alpha 51, and an opaque
  // 1, 2, 3 that matches the later mask.
  const uint8_t rgba[] = {10, 20, 30, 255, 200, 100, 50, 0, 200, 100, 50, 51, 1, 2, 3, 255};
  ImagePtr image = ImageFromRgba(rgba, 4, 1, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(PixelAt(*image, 0, 0), 0xFF0A141Eu);  // opaque: copied, red and blue exchanged
  EXPECT_EQ(PixelAt(*image, 1, 0), 0u);           // transparent
  // Premultiplied: 200 * 51 / 255 = 40 (0x28), 100 * 51 / 255 = 20 (0x14), 50 * 51 / 255 = 10
  // (0x0A), giving 0x3328140A.
  EXPECT_EQ(PixelAt(*image, 2, 0), 0x3328140Au);  // 51/255 of each colour
  EXPECT_TRUE(image->bAlpha);
  // 0x010203 matches the fourth pixel's red 1, green 2, blue 3, which then turns fully
  // transparent.
  ImagePtr masked = ImageFromRgba(rgba, 4, 1, 0x010203);
  EXPECT_EQ(PixelAt(*masked, 3, 0), 0u);
  // A zero width yields no image at all.
  EXPECT_EQ(ImageFromRgba(rgba, 0, 1, 0), nullptr);
}

}  // namespace
