/*
 * Splits the command line at each slash into "key value" tokens and keeps them in a map that
 * GetValue reads, so Parse has to run before any lookup.
 */
#include "cmdlineparser.h"

namespace {

bool IsTrimmed(wchar_t c) { return c == L' ' || c < 30; }

std::wstring Trim(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

bool CCmdLineParser::Parse() {
  bool anyToken = false;
  size_t start = 0;
  while (start <= commandLine_.size()) {
    size_t slash = commandLine_.find(L'/', start);
    if (slash == std::wstring::npos) slash = commandLine_.size();
    // Empty pieces, such as the one before a leading slash or between two adjacent slashes, are
    // skipped; text before the first slash becomes a token of its own.
    if (slash > start) {
      const std::wstring token = commandLine_.substr(start, slash - start);
      anyToken = true;
      const size_t space = token.find(L' ');
      std::wstring key, value;
      if (space == std::wstring::npos) {
        key = token;
      } else {
        key = token.substr(0, space);
        // Everything after the first space is trimmed and loses one pair of enclosing quotes: the
        // token dir "C:\A B" gives key dir and value C:\A B, while silent alone gives an empty
        // value.
        value = Trim(token.substr(space));
        if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
          value = value.substr(1, value.size() - 2);
        }
      }
      arguments_[key] = value;
    }
    start = slash + 1;
  }
  return anyToken;
}

bool CCmdLineParser::GetValue(const std::wstring& key, std::wstring& value) const {
  value.clear();
  auto it = arguments_.find(key);
  if (it == arguments_.end()) return false;
  value = it->second;
  return true;
}
