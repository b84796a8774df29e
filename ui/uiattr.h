#pragma once
// Image attribute strings of the skin: the tokenizer, the value forms, the display scale and the
// parsed image draw record with its scale-specific bitmap and rectangle choice.
#include <windows.h>

#include <map>
#include <string>

namespace qel::DuiLib {

class CPaintManagerUI;

// Key/value pairs of an attribute string such as "file='a.png' dest='0,0,14,14'", ordered by key.
using AttributeMap = std::map<std::wstring, std::wstring>;
AttributeMap ParseAttributeString(const std::wstring& text);

RECT ParseRectValue(const std::wstring& text);
SIZE ParseSizeValue(const std::wstring& text);
DWORD ParseMaskValue(const std::wstring& text);
BYTE ParseFadeValue(const std::wstring& text);
bool ParseBoolValue(const std::wstring& text);

class DpiScale {
 public:
  enum Awareness { kUnaware = 0, kSystemAware = 1, kPerMonitorAware = 2 };

  int GetScale() const;
  void SetScale(int percent) { scale_ = percent; }
  void SetScaleFromDpi(int dpi) { scale_ = MulDiv(dpi, 100, 96); }
  void SetSystemScale(int percent) { systemScale_ = percent; }
  void SetAwareness(int mode) { awareness_ = mode; }
  int GetAwareness() const { return awareness_; }

  int Scale(int value) const;
  RECT Scale(RECT rc) const;
  SIZE Scale(SIZE size) const;

 private:
  int scale_ = MulDiv(96, 100, 96);
  int systemScale_ = 100;
  int awareness_ = kPerMonitorAware;
};

struct ImageDrawInfo {
  std::wstring drawString;
  std::wstring modifyString;
  std::wstring imageName;
  std::wstring resType;
  RECT dest{};
  RECT source{};
  RECT corner{};
  DWORD mask = 0;
  BYTE fade = 255;
  bool hole = false;
  bool xTiled = false;
  bool yTiled = false;
  bool hsl = false;
  SIZE iconSize{};
  std::wstring iconAlign;
  bool scaledBitmap = false;  // imageName names the variant made for the manager's scale

  // Parses `image` (and then `modify`) for the manager's scale; `manager` may be null.
  void Parse(const std::wstring& image, const std::wstring& modify, const CPaintManagerUI* manager);
  void Clear() { *this = ImageDrawInfo(); }
};

}  // namespace qel::DuiLib
