#pragma once
// The installer's command line as a map of slash-separated "key value" tokens.
#include <map>
#include <string>

class CCmdLineParser {
 public:
  explicit CCmdLineParser(std::wstring commandLine) : commandLine_(std::move(commandLine)) {}

  // Fills the map; true when the text held at least one token. The last occurrence of a key wins.
  bool Parse();
  // Sets `value` to "" first; true and the stored value when the key is present.
  bool GetValue(const std::wstring& key, std::wstring& value) const;

 private:
  std::wstring commandLine_;
  std::map<std::wstring, std::wstring> arguments_;
};
