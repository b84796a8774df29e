#pragma once
// The local statistics collector that the test fixture starts (tools/stat-collector.py): its
// ports, and the JSON lines it appended since a test began.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qeltest {

struct CollectorPorts {
  int installUdp = 0;   // first UDP port
  int dispatchUdp = 0;  // second UDP port
  int http = 0;         // answers 200
  int failingHttp = 0;  // a second collector that answers 503
};

// Reads the port files the fixture wrote; false when the collector is not running.
bool ReadCollectorPorts(CollectorPorts& ports);

// The collector's JSON lines written after this object was made.
class CollectorLog {
 public:
  CollectorLog();
  // Waits until `count` new lines satisfy `match` (or the timeout passes) and returns those seen.
  std::vector<std::string> WaitFor(size_t count, const std::function<bool(const std::string&)>& match,
                                   DWORD timeoutMs = 5000) const;
  std::vector<std::string> NewLines() const;

 private:
  std::wstring path_;
  size_t start_ = 0;
};

// The text of member `name` in a JSON line written by the collector (compact form): the number,
// the string without quotes, or the array with brackets; "" when absent.
std::string JsonMember(const std::string& line, const std::string& name);

}  // namespace qeltest
