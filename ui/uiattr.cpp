/*
 * Parses the skin's attribute strings and value forms, scales values by a display percentage, and
 * turns an image description into an ImageDrawInfo. ParseAttributeString splits a string into a
 * key-ordered map. The value parsers read rectangles, sizes, hex masks, fade bytes and booleans
 * from those values. ImageDrawInfo::Parse reads the image string and then the modify string, so a
 * key in modify wins. It picks a bitmap variant named for the manager's scale when the skin
 * archive or folder holds one, and scales dest, source and corner according to which variant it
 * chose.
 */
#include "ui/uiattr.h"

#include <shlwapi.h>

#include <cwchar>

#include "ui/uimanager.h"
#include "ui/uizip.h"

namespace qel::DuiLib {

// Splits an attribute string into pairs. A key may be quoted. A value opens with a quote, an
// apostrophe or a space and runs to the next copy of that character, or is bare and runs to the
// next space. A later duplicate key overwrites an earlier one. Parsing stops at the first pair it
// cannot complete and returns what it has: "file='a.png' dest='0,0,14,14'" gives file→a.png and
// dest→0,0,14,14.
AttributeMap ParseAttributeString(const std::wstring& text) {
  AttributeMap pairs;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    size_t keyStart = pos, keyEnd;
    const wchar_t first = text[pos];
    if (first == L'"' || first == L'\'') {
      keyStart = pos + 1;
      keyEnd = text.find(first, keyStart);
    } else {
      keyEnd = text.find(L'=', pos);
    }
    if (keyEnd == std::wstring::npos) break;
    const size_t eq = text.find(L'=', keyStart);
    // With no '=' or nothing after it, no further pair can be read.
    if (eq == std::wstring::npos || eq + 1 >= n) break;
    const wchar_t open = text[eq + 1];
    std::wstring value;
    size_t next;
    if (open == L'"' || open == L'\'' || open == L' ') {
      if (eq + 2 >= n) break;
      // One space after the closing character is skipped below, so the next key starts at its
      // first character.
      const size_t close = text.find(open, eq + 2);
      if (close == std::wstring::npos) break;
      value = text.substr(eq + 2, close - eq - 2);
      next = close + 1;
      if (next < n && text[next] == L' ') ++next;
    } else {
      // A bare value needs a following space to end it; without one the loop stops and this pair
      // is not stored.
      const size_t close = text.find(L' ', eq + 1);
      if (close == std::wstring::npos) break;
      value = text.substr(eq + 1, close - eq - 1);
      next = close + 1;
    }
    pairs[text.substr(keyStart, keyEnd - keyStart)] = std::move(value);
    pos = next;
  }
  return pairs;
}

namespace {
// Numbers of a list such as "0,1,14,15": digits accumulate, "-" anywhere negates, any other
// character ends the number.
void ParseNumbers(const std::wstring& text, int* out, int count) {
  // Missing numbers stay zero, so "5,6" read as a rectangle gives 5,6,0,0. Two separators in a row
  // also give a zero: "1,,2" gives 1,0,2.
  for (int i = 0; i < count; ++i) out[i] = 0;
  int index = 0;
  long long value = 0;
  bool negative = false;
  auto finish = [&] {
    if (index < count) out[index] = static_cast<int>(negative ? -value : value);
    ++index;
    value = 0;
    negative = false;
  };
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      // Further digits are ignored once the value reaches 0x7FFFFFFF, which bounds the long long
      // on a long run of digits.
      if (value < 0x7FFFFFFF) value = value * 10 + (c - L'0');
    } else if (c == L'-') {
      negative = true;
    } else {
      finish();
      // Numbers beyond the count asked for are dropped.
      if (index >= count) return;
    }
  }
  finish();
}
}  // namespace

RECT ParseRectValue(const std::wstring& text) {
  int v[4];
  ParseNumbers(text, v, 4);
  return RECT{v[0], v[1], v[2], v[3]};
}

SIZE ParseSizeValue(const std::wstring& text) {
  int v[2];
  ParseNumbers(text, v, 2);
  return SIZE{v[0], v[1]};
}

DWORD ParseMaskValue(const std::wstring& text) {
  const wchar_t* p = text.c_str();
  // An optional leading '#' is skipped and the rest is read as hex, so "#FF00FF" gives 0xFF00FF;
  // text with no hex digits gives 0.
  if (*p == L'#') ++p;
  return static_cast<DWORD>(wcstoul(p, nullptr, 16));
}

BYTE ParseFadeValue(const std::wstring& text) {
  // Only the low byte of the integer is kept: "300" gives 44.
  return static_cast<BYTE>(_wtoi(text.c_str()) & 0xFF);
}

// Matches are exact and case-sensitive. Any other non-empty text counts as true and an empty
// string as false, so "True" is true only by that fallback.
bool ParseBoolValue(const std::wstring& text) {
  static const wchar_t* const kTrue[] = {L"true", L"on", L"yes", L"ok", L"1"};
  static const wchar_t* const kFalse[] = {L"false", L"off", L"no", L"cancel", L"0"};
  for (const wchar_t* t : kTrue)
    if (text == t) return true;
  for (const wchar_t* f : kFalse)
    if (text == f) return false;
  return !text.empty();
}

// An unaware process draws at 100 percent, a system-aware one at the system scale, and any other
// awareness at the per-monitor scale_.
int DpiScale::GetScale() const {
  if (awareness_ == kUnaware) return 100;
  if (awareness_ == kSystemAware) return systemScale_;
  return scale_;
}

int DpiScale::Scale(int value) const {
  if (awareness_ == kUnaware) return value;
  // MulDiv rounds to the nearest integer: 14 at 125 percent gives 18, from 17.5.
  return MulDiv(value, GetScale(), 100);
}

// Scales the origin and the size separately, then rebuilds the right and bottom edges, so a
// rectangle keeps its scaled size wherever it sits. {3,0,5,0} at 125 percent gives left 4 and
// width 3, so right 7; scaling the right edge alone would give 6 and width 2.
RECT DpiScale::Scale(RECT rc) const {
  const int width = Scale(rc.right - rc.left);
  const int height = Scale(rc.bottom - rc.top);
  rc.left = Scale(rc.left);
  rc.top = Scale(rc.top);
  rc.right = rc.left + width;
  rc.bottom = rc.top + height;
  return rc;
}

SIZE DpiScale::Scale(SIZE size) const { return SIZE{Scale(size.cx), Scale(size.cy)}; }

void ImageDrawInfo::Parse(const std::wstring& image, const std::wstring& modify, const CPaintManagerUI* manager) {
  Clear();
  drawString = image;
  // Without a file or res key, the whole image string is the file name, as in a plain "a.png".
  imageName = image;
  modifyString = modify;
  const AttributeMap imagePairs = ParseAttributeString(image);
  const AttributeMap modifyPairs = ParseAttributeString(modify);
  const AttributeMap* const sources[] = {&imagePairs, &modifyPairs};

  // The modify string is read second, so its file or res replaces the image string's.
  for (const AttributeMap* pairs : sources) {
    // "file" sorts before "res", so within one string "res" wins.
    for (const auto& [key, value] : *pairs)
      if (key == L"file" || key == L"res") imageName = value;
  }

  const DpiScale* dpi = manager ? &manager->GetDPIObj() : nullptr;
  const int scale = dpi ? dpi->GetScale() : 100;
  if (dpi && scale != 100) {
    const size_t dot = imageName.find(L'.');
    if (dot != std::wstring::npos) {
      std::wstring candidate = imageName;
      wchar_t suffix[16];
      swprintf(suffix, 16, L"@%d.", scale);
      candidate.replace(dot, 1, suffix);
      // A name containing ".svg" takes the variant name without a look-up. Other variants must
      // exist in the skin archive if one is set, otherwise under the resource path.
      bool accepted = candidate.find(L".svg") != std::wstring::npos;
      if (!accepted) {
        if (const CZipArchive* zip = CPaintManagerUI::GetResourceZip()) {
          accepted = zip->Contains(candidate);
        } else {
          accepted = PathFileExistsW((CPaintManagerUI::GetResourcePath() + candidate).c_str()) != FALSE;
        }
      }
      if (accepted) {
        imageName = std::move(candidate);
        scaledBitmap = true;
      }
    }
  }

  std::wstring destKey, sourceKey;
  if (dpi) {
    destKey = L"dest" + std::to_wstring(scale);
    sourceKey = L"source" + std::to_wstring(scale);
  }
  // Source and corner are in bitmap pixels, so they scale only when the scaled bitmap variant was
  // chosen. Dest scales whenever there is a manager.
  const bool scaleSource = dpi && scaledBitmap;
  for (const AttributeMap* pairs : sources) {
    for (const auto& [key, value] : *pairs) {
      if (key == L"restype") {
        resType = value;
      } else if (key == L"dest") {
        dest = ParseRectValue(value);
        if (dpi) dest = dpi->Scale(dest);
      } else if (!destKey.empty() && key == destKey) {
        dest = ParseRectValue(value);
      } else if (key == L"source") {
        source = ParseRectValue(value);
        if (scaleSource) source = dpi->Scale(source);
      } else if (!sourceKey.empty() && key == sourceKey) {
        source = ParseRectValue(value);
      } else if (key == L"corner") {
        corner = ParseRectValue(value);
        if (scaleSource) corner = dpi->Scale(corner);
      } else if (key == L"mask") {
        mask = ParseMaskValue(value);
      } else if (key == L"fade") {
        fade = ParseFadeValue(value);
      } else if (key == L"hole") {
        hole = ParseBoolValue(value);
      } else if (key == L"xtiled") {
        xTiled = ParseBoolValue(value);
      } else if (key == L"ytiled") {
        yTiled = ParseBoolValue(value);
      } else if (key == L"hsl") {
        hsl = ParseBoolValue(value);
      } else if (key == L"iconsize") {
        iconSize = ParseSizeValue(value);
      } else if (key == L"iconalign") {
        iconAlign = value;
      }
    }
  }
}

}  // namespace qel::DuiLib
