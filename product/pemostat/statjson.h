#pragma once
// The statistics library's report: one JSON object per message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::pemostat {

// A JSON string literal of 8-bit text: valid UTF-8 passes through, control characters are escaped,
// bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

struct Identity {
  int32_t appId = 0;
  int32_t unionId = 0;
  int32_t level = 0;
  std::string version;   // "major.minor.build.revision", "" when not set
  std::string clientId;  // random per install
};

// Builds {"kind":..., "app_id":..., "union_id":..., "level":..., "version":..., "client_id":...,
// then the extra members, then "time":"YYYY-MM-DDThh:mm:ssZ"}.
class Report {
 public:
  Report(std::string_view kind, const Identity& identity);
  Report& Number(std::string_view name, int64_t value);
  Report& Text(std::string_view name, std::string_view value);
  Report& Numbers(std::string_view name, const std::vector<int32_t>& values);
  std::string Finish() const;

 private:
  std::string json_;
};

}  // namespace qel::pemostat
