/*
 * Reads script arguments into C++ strings and numbers and pushes results back. Strings and numbers
 * become UTF-8 text, which is widened to UTF-16 and, for paths, environment-expanded; numbers are
 * rounded into 32 bits.
 */
#include "qelscriptengine/hostargs.h"

#include <cmath>

#include "base/strconv.h"
#include "qelscriptengine/qelscriptengine.h"

namespace qel {

std::string ArgUtf8(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  size_t length = 0;
  // A number is converted in a copy, so the caller's stack slot keeps its type.
  lua_pushvalue(L, index);
  const char* text = lua_tolstring(L, -1, &length);
  std::string out(text ? text : "", text ? length : 0);
  lua_pop(L, 1);
  return out;
}

std::wstring ArgString(lua_State* L, int index) { return Utf8ToWide(ArgUtf8(L, index)); }

std::wstring ArgPath(lua_State* L, int index) { return ExpandEnvPath(ArgString(L, index)); }

int32_t ArgInteger(lua_State* L, int index) { return static_cast<int32_t>(lua_tointeger(L, index)); }

// 2.5 rounds to 2 in the default rounding mode, -1 gives 4294967295 and 4294967297 gives 1. NaN,
// infinities and values beyond about ±9.2e18, outside int64, give 0.
uint32_t ArgUInt32(lua_State* L, int index) {
  int isNumber = 0;
  const lua_Number n = lua_tonumberx(L, index, &isNumber);
  if (!isNumber || std::isnan(n) || std::isinf(n)) return 0;
  const double rounded = std::nearbyint(n);
  if (rounded >= 9.2e18 || rounded <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(rounded));
}

bool ArgBool(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

void PushWide(lua_State* L, const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
}

void PushUInt32(lua_State* L, uint32_t value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }

}  // namespace qel
