/*
 * Implements the boundary's readers and pushers so that any Lua call that can raise runs inside
 * CallProtected. A failure there pops the error value and becomes std::bad_alloc. Guarded catches
 * that exception once the host function's C++ objects are gone, then by its policy raises through
 * RaiseFromGuard or answers false or nil.
 */
#include "qelscriptengine/hostboundary.h"

#include <cmath>
#include <new>
#include <string_view>

#include "base/fileops.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/qelscriptengine.h"

namespace qel {

// With `threw` the raised message is "not enough memory"; otherwise the error value that a body
// left on top is raised as it is.
int RaiseFromGuard(lua_State* L, bool threw) {
  if (threw) return luaL_error(L, "not enough memory");
  return lua_error(L);
}

bool PushBytesProtected(lua_State* L, const char* data, size_t size) {
  // The lambda holds only a pointer and a size, nothing with a destructor, so a raise out of
  // lua_pushlstring skips no cleanup.
  auto push = [data, size](lua_State* S) {
    lua_pushlstring(S, data, size);
    return 1;
  };
  return CallProtected(L, push, 0, 1);
}

bool PushWideProtected(lua_State* L, const wchar_t* text, size_t units) {
  // The UTF-8 conversion runs before any Lua call, so a C++ failure in it throws as usual and
  // never meets a longjmp.
  const std::string utf8 = WideToUtf8(std::wstring_view(text, units));
  return PushBytesProtected(L, utf8.data(), utf8.size());
}

namespace {
[[noreturn]] void DropErrorAndThrow(lua_State* L) {
  lua_pop(L, 1);
  throw std::bad_alloc();
}
}  // namespace

std::string ArgUtf8(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);  // a string is not converted: cannot raise
    return std::string(text, length);
  }
  if (type != LUA_TNUMBER) return {};
  // A number is converted in a copy, in protected mode, so the caller's slot keeps its type.
  auto convert = [](lua_State* S) {
    // Slot 1 is the pushed copy here, since the trampoline has removed the light userdata; it is
    // converted in place and kept as the one result.
    lua_tolstring(S, 1, nullptr);
    return 1;
  };
  lua_pushvalue(L, index);
  if (!CallProtected(L, convert, 1, 1)) DropErrorAndThrow(L);
  size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  std::string out(text, length);
  lua_pop(L, 1);
  return out;
}

std::wstring ArgString(lua_State* L, int index) { return Utf8ToWide(ArgUtf8(L, index)); }

std::wstring ArgPath(lua_State* L, int index) { return qel::ExpandEnvPath(ArgString(L, index)); }

int32_t ArgInteger(lua_State* L, int index) { return static_cast<int32_t>(lua_tointeger(L, index)); }

uint32_t ArgUInt32(lua_State* L, int index) {
  int isNumber = 0;
  const lua_Number n = lua_tonumberx(L, index, &isNumber);
  if (!isNumber || std::isnan(n) || std::isinf(n)) return 0;
  const double rounded = std::nearbyint(n);
  if (rounded >= 9.2e18 || rounded <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(rounded));
}

bool ArgBool(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

int PushBool(lua_State* L, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  return 1;
}

int PushWide(lua_State* L, const std::wstring& text) {
  if (!PushWideProtected(L, text.data(), text.size())) DropErrorAndThrow(L);
  return 1;
}

int PushUInt32(lua_State* L, uint32_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

void TraceMissing(const wchar_t* function, const std::wstring& path) {
  TraceLine(L"Fun:%s, Description:%s it's not exists!\r\n", function, path.c_str());
}

}  // namespace qel
