/*
 * Table-driven tests of CCmdLineParser. Each case parses one command line and compares Parse's
 * result. It then asks GetValue for keys that must be found with a given value and for keys that
 * must not be found. Two more tests cover a 5000-pair line and GetValue called before Parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cmdlineparser.h"

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

struct ParseCase {
  const char* name;
  std::wstring commandLine;
  bool parsed;
  Pairs present;                    // key -> expected value
  std::vector<std::wstring> absent;  // keys that must not be found
};

class CommandLine : public ::testing::TestWithParam<ParseCase> {};

// Each value starts as garbage, so a hit must overwrite it and a miss must clear it to empty.
TEST_P(CommandLine, Parses) {
  const ParseCase& c = GetParam();
  CCmdLineParser parser(c.commandLine);
  EXPECT_EQ(parser.Parse(), c.parsed);
  for (const auto& [key, expected] : c.present) {
    std::wstring value = L"garbage";
    EXPECT_TRUE(parser.GetValue(key, value)) << std::string(key.begin(), key.end());
    EXPECT_EQ(value, expected) << std::string(key.begin(), key.end());
  }
  for (const auto& key : c.absent) {
    std::wstring value = L"garbage";
    EXPECT_FALSE(parser.GetValue(key, value)) << std::string(key.begin(), key.end());
    EXPECT_EQ(value, L"");
  }
}

// The cases pin the splitting rules. Text after each '/' is one token, and its first space splits
// key from value, so "C:\Program Files\setup.exe /a 1" yields key C:\Program with value
// Files\setup.exe. A tab does not split, and empty tokens are dropped. A value loses one quote
// pair only when both ends carry one. A line with no token makes Parse return false.
const ParseCase kCases[] = {
    {"installer path and two keys", L"\"C:\\dl\\setup.exe\" /InstallListenWnd 123 /InstallSlience true", true,
     {{L"InstallListenWnd", L"123"}, {L"InstallSlience", L"true"}, {L"\"C:\\dl\\setup.exe\"", L""}}, {}},
    {"path with a space", L"C:\\Program Files\\setup.exe /a 1", true,
     {{L"C:\\Program", L"Files\\setup.exe"}, {L"a", L"1"}}, {}},
    {"key alone", L"setup.exe /InstallSlience", true, {{L"InstallSlience", L""}}, {}},
    {"blanks around the value", L"x /k    v  \t\r\n/k2 w\t", true, {{L"k", L"v"}, {L"k2", L"w"}}, {}},
    {"quoted value", L"x /k \"C:\\a b\\c\"", true, {{L"k", L"C:\\a b\\c"}}, {}},
    {"one quote alone", L"x /k \"", true, {{L"k", L"\""}}, {}},
    {"quote at one end", L"x /k \"abc /j abc\"", true, {{L"k", L"\"abc"}, {L"j", L"abc\""}}, {}},
    {"only one pair of quotes goes", L"x /k \"\"v\"\"", true, {{L"k", L"\"v\""}}, {}},
    {"tab instead of space", L"x /k\tv", true, {{L"k\tv", L""}}, {L"k"}},
    {"slash cuts a URL", L"x /url http://127.0.0.1/path", true, {{L"url", L"http:"}, {L"127.0.0.1", L""}, {L"path", L""}}, {}},
    {"keys are case-sensitive", L"x /Key a /key b", true, {{L"Key", L"a"}, {L"key", L"b"}}, {L"KEY"}},
    {"last occurrence wins", L"x /k 1 /k 2", true, {{L"k", L"2"}}, {}},
    {"no slash at all", L"setup.exe   some value  ", true, {{L"setup.exe", L"some value"}}, {}},
    {"empty tokens dropped", L"///a 1//b 2///", true, {{L"a", L"1"}, {L"b", L"2"}}, {L""}},
    {"empty command line", L"", false, {}, {L"", L"InstallSlience"}},
    {"only slashes", L"////", false, {}, {L""}},
    {"units 30 and 31 are kept", std::wstring(L"x /k \x1Ev\x1F"), true, {{L"k", std::wstring(L"\x1Ev\x1F")}}, {}},
    {"control units below 30 are trimmed", std::wstring(L"x /k \x01\x1Dv\x1D"), true, {{L"k", L"v"}}, {}},
    {"stray quotes", L"\"\"\" /\" \"\"\" /\"", true, {{L"\"\"\"", L""}, {L"\"", L""}}, {}},
};

// Test names allow only letters, digits and underscores, so "slash cuts a URL" becomes
// slash_cuts_a_URL.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(CommandLineSize, AVeryLongLineParses) {
  std::wstring line = L"setup.exe";
  // The line grows to over 80,000 characters, and the last pair, key4999 with value4999, must
  // still be found.
  for (int i = 0; i < 5000; ++i) line += L" /key" + std::to_wstring(i) + L" value" + std::to_wstring(i);
  CCmdLineParser parser(line);
  EXPECT_TRUE(parser.Parse());
  std::wstring value;
  EXPECT_TRUE(parser.GetValue(L"key4999", value));
  EXPECT_EQ(value, L"value4999");
}

// Without Parse nothing is stored, so the lookup fails and still clears the output.
TEST(CommandLineSize, GetValueBeforeParseFindsNothing) {
  CCmdLineParser parser(L"x /k v");
  std::wstring value = L"garbage";
  EXPECT_FALSE(parser.GetValue(L"k", value));
  EXPECT_EQ(value, L"");
}

}  // namespace
