#pragma once
// Argument reading and result pushing shared by the host functions. Arguments are positional; a
// missing argument reads as nil. None of these raises a script error.
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "base/trace.h"

namespace qel {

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

// Pushes UTF-16 text as a UTF-8 script string.
void PushWide(lua_State* L, const std::wstring& text);
// Pushes an unsigned 32-bit value as a non-negative number.
void PushUInt32(lua_State* L, uint32_t value);

// Runs a host function's body so that no C++ exception (memory exhaustion on huge arguments)
// crosses into Lua: it is traced and the function answers false, or nil when `nilOnFailure`.
template <typename Body>
int GuardedHostCall(lua_State* L, const wchar_t* name, bool nilOnFailure, Body body) noexcept {
  const int height = lua_gettop(L);
  try {
    return body();
  } catch (...) {
    TraceLine(L"Fun:%s, Description: out of memory!\r\n", name);
  }
  lua_settop(L, height);
  if (nilOnFailure) lua_pushnil(L);
  else lua_pushboolean(L, 0);
  return 1;
}

}  // namespace qel
