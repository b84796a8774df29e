#pragma once
// Script value types that live in script memory and can be handed to native code by address:
//   AString   - NUL-terminated text in the calling thread's ANSI code page,
//   WString   - NUL-terminated UTF-16 text,
//   RawBuffer - zero-filled bytes with typed access at byte offsets.
// Each is a full userdata whose block holds the characters or bytes themselves.
#include <cstddef>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "qelscriptengine/hostboundary.h"

namespace qel {

constexpr char kAStringMetaTable[] = "AStringMetaTable";
constexpr char kWStringMetaTable[] = "WStringMetaTable";
constexpr char kRawBufferMetaTable[] = "RawBufferMetaTable";

// Library openers for luaL_requiref: each registers its type's metatable and returns the library
// table holding `New`.
int OpenAString(lua_State* L);
int OpenWString(lua_State* L);
int OpenRawBuffer(lua_State* L);
// Registers `metaTable` holding `methods` with __index set to itself (values of the type are
// called as value:Method()), and leaves a new library table holding `library` on the stack.
int OpenMethodsLibrary(lua_State* L, const char* metaTable, const luaL_Reg* methods, const luaL_Reg* library);

// Argument conversions shared by the value types and the native bridge. Neither raises a script
// error.
// UTF-16 text of a value: a string or number converted from UTF-8, a WString copied up to its
// terminator, an AString converted from the ANSI code page; anything else gives "".
std::wstring ArgToWide(lua_State* L, int index);
// ANSI text of a value: a string or number converted UTF-8 -> UTF-16 -> ANSI, an AString copied up
// to its terminator, a WString converted to ANSI; anything else gives "".
std::string ArgToAnsi(lua_State* L, int index);
// The string conversion (a string as it is, a number in its text form, anything else "") without
// copying: `text` points into script memory. A number's text is pushed on the stack to keep it
// alive. Returns the number of values pushed (0 or 1), or kRaiseTop when the text cannot be made.
int PeekUtf8(lua_State* L, int index, std::string_view& text);

// Pushes a new userdata of `size` bytes with the registered metatable `metaTable` and returns its
// block; nullptr with the error value on top when it cannot be made.
void* NewBlockProtected(lua_State* L, size_t size, const char* metaTable);

}  // namespace qel
