/*
 * Builds the JSON text of statistics reports. JsonString turns 8-bit text into a JSON string
 * literal, checking UTF-8 with Utf8SequenceLength. Report appends members to one buffer: the
 * constructor writes kind and the identity fields, and the builder calls chain further members
 * after them. Finish adds a UTC "time" member and the closing brace to a copy, so json_ stays open
 * and each call stamps its own time.
 */
#include "statjson.h"

#include <windows.h>

#include <cstdio>

namespace qel::pemostat {
namespace {

// Length of the UTF-8 sequence at text[i], or 0 when it is not valid UTF-8.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  // Reads bytes as unsigned so the range checks below work whatever the signedness of char.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t codePoint = 0;
  if (lead < 0x80) return 1;
  // Lead bytes C0, C1, F5 to FF and stray continuation bytes 80 to BF all return 0.
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; codePoint = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; codePoint = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; codePoint = lead & 0x07; }
  else return 0;
  // A sequence cut short by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates. Worked examples: E0 80 80
  // decodes to 0, which is below 0x800, so it fails. ED A0 80 decodes to U+D800, which is a
  // surrogate, so it fails.
  if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

std::string UtcNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  char text[32];
  snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  return text;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
      ++i;
    } else {
      const size_t length = Utf8SequenceLength(text, i);
      // Each invalid byte is replaced on its own and the scan goes on at the next byte. So E4 B8
      // at the end of the text gives two U+FFFD.
      if (length == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
    }
  }
  return out + "\"";
}

Report::Report(std::string_view kind, const Identity& identity) {
  // Member order is fixed, and the identity fields are written even when they are zero or empty.
  json_ = "{\"kind\":" + JsonString(kind);
  Number("app_id", identity.appId);
  Number("union_id", identity.unionId);
  Number("level", identity.level);
  Text("version", identity.version);
  Text("client_id", identity.clientId);
}

Report& Report::Number(std::string_view name, int64_t value) {
  json_ += "," + JsonString(name) + ":" + std::to_string(value);
  return *this;
}

Report& Report::Text(std::string_view name, std::string_view value) {
  json_ += "," + JsonString(name) + ":" + JsonString(value);
  return *this;
}

Report& Report::Numbers(std::string_view name, const std::vector<int32_t>& values) {
  json_ += "," + JsonString(name) + ":[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) json_ += ",";
    json_ += std::to_string(values[i]);
  }
  json_ += "]";
  return *this;
}

std::string Report::Finish() const { return json_ + ",\"time\":" + JsonString(UtcNow()) + "}"; }

}  // namespace qel::pemostat
