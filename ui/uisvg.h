#pragma once
// SVG rendering behind an interface of our own (the renderer is nanosvg).
#include <cstdint>
#include <string>
#include <vector>

namespace qel::DuiLib {

// Largest bitmap an image may decode to, in pixels (and in either dimension).
inline constexpr uint32_t kMaxImagePixels = 16u * 1024u * 1024u;
inline constexpr int kMaxImageSide = 16384;

// Renders an SVG document at `factor` into straight (not premultiplied) RGBA, width * height
// pixels, top-down. The size is the document size cut to an integer, times the factor (single
// precision), cut again. False for a document that does not parse, is empty or too large.
bool RenderSvg(const std::string& document, float factor, std::vector<uint8_t>& rgba, int& width, int& height);

}  // namespace qel::DuiLib
