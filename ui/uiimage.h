#pragma once
// Decoded images: 32-bit top-down DIB sections with premultiplied alpha.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace qel::DuiLib {

struct TImageInfo {
  HBITMAP hBitmap = nullptr;
  uint32_t* pBits = nullptr;  // BGRA, premultiplied, top-down
  int nX = 0;
  int nY = 0;
  bool bAlpha = false;
  DWORD dwMask = 0;

  TImageInfo() = default;
  ~TImageInfo();
  TImageInfo(const TImageInfo&) = delete;
  TImageInfo& operator=(const TImageInfo&) = delete;
};
using ImagePtr = std::unique_ptr<TImageInfo>;

// A premultiplied bitmap from straight RGBA: opaque pixels are copied (red and blue exchanged),
// others multiplied by their alpha; pixels of the mask colour (RGB, when mask is non-zero)
// become transparent. Either marks the image as having alpha.
ImagePtr ImageFromRgba(const uint8_t* rgba, int width, int height, DWORD mask);

// Decodes PNG (libpng), WebP (libwebp), or JPEG, BMP and GIF (GDI+) bytes.
ImagePtr DecodeRasterImage(const std::string& bytes, DWORD mask);

// Loads an image by name: names containing ".svg" are rendered at the scale their "@percent"
// suffix names (the file loaded is the name without it). The bytes come from the skin archive,
// from the resource folder, or from a module resource of type `resType`. Null when it fails.
ImagePtr LoadImageByName(const std::wstring& name, const std::wstring& resType, DWORD mask);

}  // namespace qel::DuiLib
