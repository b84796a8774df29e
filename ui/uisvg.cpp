/*
 * Rasterises an SVG document with nanosvg into an RGBA byte buffer. It refuses documents that fail
 * to parse, or whose size, factor or resulting bitmap is outside the header's limits. The outputs
 * are cleared first, so on every false return rgba is empty and width and height are zero.
 */
#include "ui/uisvg.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SDLCALL
#define NANOSVG_IMPLEMENTATION
#define NANOSVGRAST_IMPLEMENTATION
#define NANOSVG_ALL_COLOR_KEYWORDS
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#endif
#include <nanosvg.h>
#include <nanosvgrast.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include <memory>

#include "base/trace.h"

namespace qel::DuiLib {

bool RenderSvg(const std::string& document, float factor, std::vector<uint8_t>& rgba, int& width, int& height) {
  rgba.clear();
  width = height = 0;
  // The parser writes into its input and needs a terminating zero.
  std::vector<char> text(document.begin(), document.end());
  text.push_back('\0');
  // Units are pixels at 96 DPI. The deleter frees the parsed image on every return path.
  std::unique_ptr<NSVGimage, decltype(&nsvgDelete)> image(nsvgParse(text.data(), "px", 96.0f), nsvgDelete);
  if (!image) {
    TraceLine(L"svg: document does not parse\r\n");
    return false;
  }
  // Written as negated comparisons so that NaN sizes or factors are refused too; the factor is
  // capped at 8.
  if (!(image->width >= 1.0f && image->height >= 1.0f) || image->width > kMaxImageSide ||
      image->height > kMaxImageSide || !(factor > 0.0f) || factor > 8.0f) {
    TraceLine(L"svg: unusable size\r\n");
    return false;
  }
  // Example: a 24.6 x 24.6 document at factor 1.5 is cut to 24, then 24 * 1.5 = 36 pixels per
  // side.
  const int w = static_cast<int>(static_cast<float>(static_cast<int>(image->width)) * factor);
  const int h = static_cast<int>(static_cast<float>(static_cast<int>(image->height)) * factor);
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide ||
      static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels) {
    TraceLine(L"svg: bitmap of %d x %d refused\r\n", w, h);
    return false;
  }
  std::unique_ptr<NSVGrasterizer, decltype(&nsvgDeleteRasterizer)> raster(nsvgCreateRasterizer(), nsvgDeleteRasterizer);
  if (!raster) return false;
  rgba.assign(static_cast<size_t>(w) * h * 4, 0);
  nsvgRasterize(raster.get(), image.get(), 0, 0, factor, rgba.data(), w, h, w * 4);
  width = w;
  height = h;
  return true;
}

}  // namespace qel::DuiLib
