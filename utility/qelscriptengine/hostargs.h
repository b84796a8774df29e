#pragma once
// Argument reading and result pushing shared by the host functions. Arguments are positional; a
// missing argument reads as nil. None of these raises a script error.
#include <cstdint>
#include <string>

#include <lua.hpp>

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

}  // namespace qel
