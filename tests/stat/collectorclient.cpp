/*
 * Reads the ports that the fixture's collector wrote to JSON files and follows its messages.jsonl
 * log. CollectorLog notes the log's size when it is made. NewLines returns only the complete lines
 * appended past that offset, and WaitFor polls NewLines until enough of them match. JsonMember
 * finds one member of a compact line by string search, not by a JSON parser.
 */
#include "collectorclient.h"

#include <regex>

#include "testutil.h"

namespace qeltest {
namespace {

std::wstring CollectorFile(const wchar_t* name) { return BuildPath(std::wstring(L"tests/stat/collector/") + name); }

// From {"udp":[5001,5002],"http":8080} this gives 5001, 5002, then 8080. Without a "udp" key
// followed by ']', the result is empty even when "http" is present.
std::vector<int> PortsIn(const std::string& json) {
  std::vector<int> ports;
  const std::regex number("[0-9]+");
  const size_t udp = json.find("\"udp\"");
  const size_t close = json.find(']', udp);
  if (udp == std::string::npos || close == std::string::npos) return ports;
  for (std::sregex_iterator it(json.begin() + udp, json.begin() + close, number), end; it != end; ++it) {
    ports.push_back(std::stoi(it->str()));
  }
  const size_t http = json.find("\"http\"");
  if (http != std::string::npos) {
    std::smatch m;
    std::string rest = json.substr(http);
    // Only the first number after the "http" key is taken.
    if (std::regex_search(rest, m, number)) ports.push_back(std::stoi(m.str()));
  }
  return ports;
}

}  // namespace

bool ReadCollectorPorts(CollectorPorts& ports) {
  const std::vector<int> main = PortsIn(ReadFileBytes(CollectorFile(L"ports.json")));
  const std::vector<int> failing = PortsIn(ReadFileBytes(CollectorFile(L"failing-ports.json")));
  // Wrong counts, from a missing or differently shaped file, give false and leave `ports`
  // unchanged.
  if (main.size() != 3 || failing.size() != 1) return false;
  ports.installUdp = main[0];
  ports.dispatchUdp = main[1];
  ports.http = main[2];
  ports.failingHttp = failing[0];
  return true;
}

// start_ is the log's byte size at construction; every later read skips those bytes.
CollectorLog::CollectorLog() : path_(CollectorFile(L"messages.jsonl")), start_(ReadFileBytes(path_).size()) {}

std::vector<std::string> CollectorLog::NewLines() const {
  const std::string all = ReadFileBytes(path_);
  std::vector<std::string> lines;
  // A log that has not grown, or has shrunk, gives no lines.
  if (all.size() <= start_) return lines;
  size_t pos = start_;
  while (pos < all.size()) {
    const size_t end = all.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    lines.push_back(all.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Each poll rescans all lines past start_, so `found` is rebuilt rather than added to. The
// unsigned tick difference stays correct across a GetTickCount wrap.
std::vector<std::string> CollectorLog::WaitFor(size_t count, const std::function<bool(const std::string&)>& match,
                                               DWORD timeoutMs) const {
  const DWORD started = GetTickCount();
  std::vector<std::string> found;
  for (;;) {
    found.clear();
    for (const std::string& line : NewLines()) {
      if (match(line)) found.push_back(line);
    }
    // A count of 0 returns at once. On timeout, whatever matched so far is returned, possibly
    // fewer than `count`.
    if (found.size() >= count || GetTickCount() - started > timeoutMs) return found;
    Sleep(20);
  }
}

std::string JsonMember(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::string();
  size_t pos = at + key.size();
  if (pos >= line.size()) return std::string();
  // A backslash is dropped and the next character kept as is, so \" gives " and \n gives n.
  if (line[pos] == '"') {
    std::string out;
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
      if (line[pos] == '\\' && pos + 1 < line.size()) ++pos;
      out += line[pos];
    }
    return out;
  }
  // An array runs only to the first ']', brackets included.
  if (line[pos] == '[') return line.substr(pos, line.find(']', pos) - pos + 1);
  // A number ends at the next ',' or '}', e.g. "port":5001} gives 5001. Without either, substr
  // takes the rest of the line.
  const size_t end = line.find_first_of(",}", pos);
  return line.substr(pos, end - pos);
}

}  // namespace qeltest
