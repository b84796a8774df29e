/*
 * Turns encoded image bytes into premultiplied, top-down 32-bit bitmaps. The PNG, WebP and GDI+
 * decoders, and the SVG renderer, each produce straight RGBA rows and hand them to ImageFromRgba,
 * which owns the pixel conversion and the colour-key mask. LoadImageByName reads the bytes through
 * the paint manager's skin lookup; it picks SVG by the name and raster formats by their leading
 * bytes. Empty or oversized images are refused, and every path returns null on failure.
 */
#include "ui/uiimage.h"

#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>
#include <png.h>
#include <webp/decode.h>

#include <cstring>
#include <vector>

#include "base/trace.h"
#include "ui/uimanager.h"
#include "ui/uirender.h"
#include "ui/uisvg.h"

namespace qel::DuiLib {

// Deleting the bitmap leaves the thread's last-error value as it was, so a caller can still read
// its own failure after an image is destroyed.
TImageInfo::~TImageInfo() {
  if (hBitmap) {
    const DWORD lastError = GetLastError();
    DeleteObject(hBitmap);
    SetLastError(lastError);
  }
}

ImagePtr ImageFromRgba(const uint8_t* rgba, int width, int height, DWORD mask) {
  // The product is taken in 64 bits so huge dimensions cannot wrap before the limit check.
  if (width <= 0 || height <= 0 || static_cast<uint64_t>(width) * height > kMaxImagePixels) return nullptr;
  uint32_t* bits = nullptr;
  HBITMAP bitmap = CreateTopDownDib(width, height, &bits);
  if (!bitmap) return nullptr;
  // From here the bitmap belongs to the returned image, whose destructor deletes it.
  auto image = std::make_unique<TImageInfo>();
  image->hBitmap = bitmap;
  image->pBits = bits;
  image->nX = width;
  image->nY = height;
  image->dwMask = mask;
  const size_t count = static_cast<size_t>(width) * height;
  // Only the RGB part of the mask is compared, while any non-zero mask turns keying on. A mask of
  // 0xFF000000, for example, keys out black pixels.
  const uint32_t maskRgb = mask & 0x00FFFFFF;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = rgba + i * 4;
    uint32_t r = p[0], g = p[1], b = p[2], a = p[3];
    // Keyed pixels become fully transparent zero, whatever their own alpha.
    if (mask != 0 && ((r << 16) | (g << 8) | b) == maskRgb) {
      image->pBits[i] = 0;
      image->bAlpha = true;
      continue;
    }
    // Premultiplying rounds down: red 200 at alpha 128 gives 200 * 128 / 255 = 100.
    if (a != 255) {
      r = r * a / 255;
      g = g * a / 255;
      b = b * a / 255;
      image->bAlpha = true;
    }
    // Packed as 0xAARRGGBB, which in little-endian memory is the B, G, R, A order of the DIB.
    image->pBits[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  return image;
}

namespace {

bool IsWebp(const std::string& bytes) {
  // The RIFF tag sits at offset 0 and the WEBP form type at offset 8, so 12 bytes cover both
  // checks.
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

ImagePtr DecodeWebp(const std::string& bytes, DWORD mask) {
  int width = 0, height = 0;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The dimensions are checked before the RGBA buffer is sized from them.
  if (!WebPGetInfo(data, bytes.size(), &width, &height) || width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * height > kMaxImagePixels) {
    TraceLine(L"image: WebP header unusable\r\n");
    return nullptr;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  // A stride of width * 4 gives tightly packed rows, the layout ImageFromRgba reads.
  if (!WebPDecodeRGBAInto(data, bytes.size(), rgba.data(), rgba.size(), width * 4)) {
    TraceLine(L"image: WebP does not decode\r\n");
    return nullptr;
  }
  return ImageFromRgba(rgba.data(), width, height, mask);
}

bool IsPng(const std::string& bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0; }

// libpng rather than GDI+: under GDI+ the first image of a process pays for starting the system's
// codec machinery (about 50 ms before the first frame under Wine).
ImagePtr DecodePng(const std::string& bytes, DWORD mask) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  // The simplified libpng API reads only the header here, which is enough to check the size before
  // any pixels are decoded.
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    TraceLine(L"image: PNG header unusable (%hs)\r\n", png.message);
    return nullptr;
  }
  if (png.width == 0 || png.height == 0 || png.width > static_cast<png_uint_32>(kMaxImageSide) ||
      png.height > static_cast<png_uint_32>(kMaxImageSide) ||
      static_cast<uint64_t>(png.width) * png.height > kMaxImagePixels) {
    TraceLine(L"image: %u x %u bitmap refused\r\n", png.width, png.height);
    // After a successful begin the reader holds resources, so a refusal must free it.
    png_image_free(&png);
    return nullptr;
  }
  png.format = PNG_FORMAT_RGBA;  // straight alpha; ImageFromRgba premultiplies
  // A 16-bit file without gamma information is read as sRGB, as image viewers read it.
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  // PNG_IMAGE_SIZE uses the format just set, four bytes per pixel; the row stride of 0 passed
  // below means packed rows.
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
  // png_image_finish_read releases the reader whether it succeeds or not.
  if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr)) {
    TraceLine(L"image: PNG does not decode (%hs)\r\n", png.message);
    return nullptr;
  }
  return ImageFromRgba(rgba.data(), static_cast<int>(png.width), static_cast<int>(png.height), mask);
}

ImagePtr DecodeWithGdiplus(const std::string& bytes, DWORD mask) {
  // This decoder takes every input that has neither the PNG nor the WebP signature.
  if (!EnsureGdiplus() || bytes.empty()) return nullptr;
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  if (!stream) {
    TraceLine(L"image: SHCreateMemStream failed\r\n");
    return nullptr;
  }
  ImagePtr image;
  {
    // The GDI+ bitmap lives in an inner scope so it is destroyed before its source stream is
    // released.
    std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
    if (bitmap && bitmap->GetLastStatus() == Gdiplus::Ok) {
      const UINT width = bitmap->GetWidth(), height = bitmap->GetHeight();
      if (width > 0 && height > 0 && width <= static_cast<UINT>(kMaxImageSide) &&
          height <= static_cast<UINT>(kMaxImageSide) && static_cast<uint64_t>(width) * height <= kMaxImagePixels) {
        Gdiplus::BitmapData data{};
        Gdiplus::Rect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
        // Requesting PixelFormat32bppARGB makes GDI+ convert any source format into straight BGRA
        // rows.
        if (bitmap->LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) == Gdiplus::Ok) {
          // GDI+ gives BGRA (straight); turn it into RGBA rows for the shared conversion.
          std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
          for (UINT y = 0; y < height; ++y) {
            // Rows are addressed by Stride, which may include padding, rather than by width * 4.
            const auto* row = static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride;
            uint8_t* out = rgba.data() + static_cast<size_t>(y) * width * 4;
            for (UINT x = 0; x < width; ++x) {
              out[x * 4 + 0] = row[x * 4 + 2];
              out[x * 4 + 1] = row[x * 4 + 1];
              out[x * 4 + 2] = row[x * 4 + 0];
              out[x * 4 + 3] = row[x * 4 + 3];
            }
          }
          bitmap->UnlockBits(&data);
          image = ImageFromRgba(rgba.data(), static_cast<int>(width), static_cast<int>(height), mask);
        }
      } else {
        TraceLine(L"image: %u x %u bitmap refused\r\n", width, height);
      }
    } else {
      TraceLine(L"image: GDI+ cannot decode the data\r\n");
    }
  }
  stream->Release();
  return image;
}

}  // namespace

// The format is chosen by signature only: PNG, then WebP, then GDI+ for everything else; the name
// plays no part.
ImagePtr DecodeRasterImage(const std::string& bytes, DWORD mask) {
  if (IsPng(bytes)) return DecodePng(bytes, mask);
  if (IsWebp(bytes)) return DecodeWebp(bytes, mask);
  return DecodeWithGdiplus(bytes, mask);
}

ImagePtr LoadImageByName(const std::wstring& name, const std::wstring& resType, DWORD mask) {
  std::wstring file = name;
  float factor = 1.0f;
  // Any name containing ".svg", not only one ending in it, is rendered as SVG.
  const bool svg = name.find(L".svg") != std::wstring::npos;
  if (svg) {
    const size_t at = name.find(L'@');
    const size_t dot = name.find(L'.');
    if (at != std::wstring::npos && dot != std::wstring::npos) {
      if (at < dot) {
        // A non-numeric percent reads as 0, giving a factor of 0.
        const int percent = _wtoi(name.substr(at + 1, dot - at - 1).c_str());
        factor = static_cast<float>(percent) / 100.0f;
        file.erase(at, dot - at);
      }
    }
  }
  std::string bytes;
  if (!CPaintManagerUI::ReadSkinFile(file, bytes, resType)) {
    TraceLine(L"image: %s cannot be read\r\n", file.c_str());
    return nullptr;
  }
  if (svg) {
    std::vector<uint8_t> rgba;
    int width = 0, height = 0;
    // The renderer fills rgba and the size at the given factor; the shared conversion then applies
    // the same limits and mask as raster images.
    if (!RenderSvg(bytes, factor, rgba, width, height)) {
      TraceLine(L"image: %s does not render\r\n", file.c_str());
      return nullptr;
    }
    return ImageFromRgba(rgba.data(), width, height, mask);
  }
  ImagePtr image = DecodeRasterImage(bytes, mask);
  if (!image) TraceLine(L"image: %s does not decode\r\n", file.c_str());
  return image;
}

}  // namespace qel::DuiLib
