#pragma once
// The boundary between scripts and native code, for every C function that the scripts call (host
// functions, value-type methods, native-bridge callables):
// - the guard that keeps C++ exceptions and Lua errors apart, with the failure policy as a
//   parameter;
// - the argument readers and result pushers;
// - the host trace formats.
//
// The rule: a Lua error is a longjmp that would skip the destructors of C++ objects. So a C
// function that holds C++ objects never calls a Lua API function that can raise (pushing a
// string, building a table, converting a number to text) directly: it goes through CallProtected
// or the readers and pushers below, which run such calls in protected mode. A failure there becomes
// a C++ exception (std::bad_alloc) or the body's result kRaiseTop; the guard then answers by its
// policy once the body's objects are gone.
#include <cstdint>
#include <string>

#include <lua.hpp>

namespace qel {

// ---------------------------------------------------------------- the guard

constexpr int kRaiseTop = -1;  // a body's result: raise the error value on top of the stack

enum class OnFailure {
  kRaise,  // raise the error as a script error ("not enough memory" for a C++ exception)
  kFalse,  // trace the failure and answer false (host functions whose results are truth values)
  kNil,    // trace the failure and answer nil (the other host functions)
};

// Traces a host function's failure, naming it (implemented with the registration table).
void TraceHostFunctionFailure(lua_CFunction entry);
int RaiseFromGuard(lua_State* L, bool threw);

template <lua_CFunction Body, OnFailure Failure = OnFailure::kRaise>
int Guarded(lua_State* L) {
  const int height = lua_gettop(L);
  int result = 0;
  bool threw = false;
  try {
    result = Body(L);
  } catch (...) {
    threw = true;
  }
  if (!threw && result >= 0) return result;
  if (Failure == OnFailure::kRaise) return RaiseFromGuard(L, threw);
  TraceHostFunctionFailure(&Guarded<Body, Failure>);
  lua_settop(L, height);
  if (Failure == OnFailure::kNil) lua_pushnil(L);
  else lua_pushboolean(L, 0);
  return 1;
}

namespace detail {
template <typename F>
int ProtectedTrampoline(lua_State* L) {
  F* body = static_cast<F*>(lua_touserdata(L, 1));
  lua_remove(L, 1);
  return (*body)(L);
}
}  // namespace detail

// Runs body(L) in protected mode with the top `argCount` values as its stack (1..argCount) and
// keeps `resultCount` results. Returns true on success; otherwise the error value is on top.
// `body` must not hold objects with destructors across calls that can raise.
template <typename F>
bool CallProtected(lua_State* L, F& body, int argCount, int resultCount) {
  if (!lua_checkstack(L, 2)) {
    lua_pushliteral(L, "stack overflow");  // lua_checkstack keeps room for one value
    return false;
  }
  lua_pushcfunction(L, &detail::ProtectedTrampoline<F>);
  lua_insert(L, -(argCount + 1));
  lua_pushlightuserdata(L, &body);
  lua_insert(L, -(argCount + 1));
  return lua_pcall(L, argCount + 1, resultCount, 0) == LUA_OK;
}

// Pushes bytes (or UTF-16 text as UTF-8) as a script string; false with the error value on top
// when that fails.
bool PushBytesProtected(lua_State* L, const char* data, size_t size);
bool PushWideProtected(lua_State* L, const wchar_t* text, size_t units);

// ---------------------------------------------------------------- arguments
// Positional; a missing argument reads as nil. A failure to read (memory) throws std::bad_alloc.

// String conversion: a string as it is, a number in its text form, anything else "" (UTF-8 in).
std::string ArgUtf8(lua_State* L, int index);
// The same, converted to UTF-16.
std::wstring ArgString(lua_State* L, int index);
// ArgString expanded with the process environment into 260 units (ExpandEnvPath).
std::wstring ArgPath(lua_State* L, int index);
// Integer conversion: a number rounded, a numeric string converted, anything else 0.
int32_t ArgInteger(lua_State* L, int index);
// Unsigned 32-bit: like ArgInteger through 64 bits, keeping the low 32 bits.
uint32_t ArgUInt32(lua_State* L, int index);
// Script truth: nil and false are false, everything else true.
bool ArgBool(lua_State* L, int index);

// ---------------------------------------------------------------- results
// Each pushes one value and returns 1, the count a host function returns. A failure to push
// (memory) throws std::bad_alloc.

int PushBool(lua_State* L, bool value);
// UTF-16 text as a UTF-8 script string.
int PushWide(lua_State* L, const std::wstring& text);
// An unsigned 32-bit value as a non-negative number.
int PushUInt32(lua_State* L, uint32_t value);

// ---------------------------------------------------------------- host traces

// "Fun:<function>, Description:<path> it's not exists!\r\n"
void TraceMissing(const wchar_t* function, const std::wstring& path);

}  // namespace qel
