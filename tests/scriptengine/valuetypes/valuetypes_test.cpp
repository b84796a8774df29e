// The argument conversions shared by the value types and the native bridge, used from C++.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "base/strconv.h"
#include "enginerun.h"
#include "qelscriptengine/qelscriptengine.h"
#include "qelscriptengine/valuetypes.h"

namespace {

using qeltest::TestState;

// Pushes the value of a Lua expression.
void PushValue(lua_State* L, const std::string& expression) {
  const std::string chunk = "return " + expression;
  // A failing ASSERT only returns from this void helper. The test's loop then goes on with the
  // stack one value short.
  ASSERT_EQ(luaL_loadbuffer(L, chunk.data(), chunk.size(), "value"), LUA_OK) << expression;
  ASSERT_EQ(ProtectedCall(L, 0, 1), LUA_OK) << expression;
}

TEST(ArgumentConversions, EachKindOfValue) {
  lua_State* L = TestState();
  // Writes 99 as a 16-bit value at byte offset 4, the slot just after the two UTF-16 units of
  // 'ab'. The expected text is therefore "abc".
  const std::string unterminated =
      "(function() local w = WString.New(nil, 'ab'); debug.getregistry().RawBufferMetaTable.OffsetSetAsUInt16(w, 4, 99);"
      " return w end)()";
  struct {
    const char* expression;
    const wchar_t* wide;
    const char* ansi;
  } cases[] = {
      {"'plain'", L"plain", "plain"},
      {"'h\\195\\169'", L"h\xE9", nullptr},
      {"42", L"42", "42"},
      {"2.5", L"2.5", "2.5"},
      {"WString.New(8, 'wide')", L"wide", "wide"},
      {"AString.New(nil, 'ansi')", L"ansi", "ansi"},
      {unterminated.c_str(), L"abc", "abc"},
      {"nil", L"", ""},
      {"true", L"", ""},
      {"{}", L"", ""},
      {"print", L"", ""},
      {"RawBuffer.New(4)", L"", ""},
      {"RawBuffer.New(4):OffsetGetAsPointer(0)", L"", ""},
      {"GLibTab.kernel32", L"", ""},
  };
  for (const auto& c : cases) {
    PushValue(L, c.expression);
    const int height = lua_gettop(L);
    EXPECT_EQ(qel::ArgToWide(L, -1), c.wide) << c.expression;
    const std::string expectedAnsi = c.ansi ? std::string(c.ansi) : qel::WideToAnsi(c.wide);
    EXPECT_EQ(qel::ArgToAnsi(L, height), expectedAnsi) << c.expression;
    EXPECT_EQ(lua_gettop(L), height) << "the stack is left as it was: " << c.expression;
    if (std::string(c.expression) == "42") {
      // The conversion must not turn the number into a string in place, as lua_tolstring would.
      EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << "a number stays a number";
    }
    lua_pop(L, 1);
  }
}

TEST(ArgumentConversions, AbsentArgumentsAreEmpty) {
  lua_State* L = TestState();
  const int height = lua_gettop(L);
  // The index is one past the top, so it names no argument and gives empty text without growing
  // the stack.
  EXPECT_EQ(qel::ArgToWide(L, height + 1), L"");
  EXPECT_EQ(qel::ArgToAnsi(L, height + 1), "");
  EXPECT_EQ(lua_gettop(L), height);
}

}  // namespace
