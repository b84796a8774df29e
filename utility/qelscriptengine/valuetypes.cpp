// Script value types AString, WString and RawBuffer.
//
// Lengths are never stored: a text ends at its first terminator. Every scan of a value's own block
// stops at the block's end, so a block whose terminator was overwritten (by native code filling
// the whole buffer, say) is read up to its end and never beyond. Reads and writes through a
// full userdata stay inside its block; only a light userdata (native memory) is used unchecked.
#include "qelscriptengine/valuetypes.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "base/strconv.h"
#include "qelscriptengine/hostboundary.h"

namespace qel {

// ---------------------------------------------------------------- protected helpers

void* NewBlockProtected(lua_State* L, size_t size, const char* metaTable) {
  void* block = nullptr;
  auto create = [&block, size, metaTable](lua_State* S) {
    block = lua_newuserdata(S, size);
    luaL_setmetatable(S, metaTable);
    return 1;
  };
  return CallProtected(L, create, 0, 1) ? block : nullptr;
}

namespace {

// ---------------------------------------------------------------- text sources

// Where the text of a script value lives, without copying it.
struct TextSource {
  enum class Kind { kNone, kUtf8, kAnsi, kWide };
  Kind kind = Kind::kNone;
  const void* data = nullptr;
  size_t count = 0;  // bytes (kUtf8, kAnsi) or UTF-16 units (kWide), terminator excluded
};

size_t WideCapacity(lua_State* L, int index) { return lua_rawlen(L, index) / sizeof(wchar_t); }

// The string conversion of a value: a string's own bytes, or a number's text form, which is pushed
// on the stack to keep it alive. Returns the number of values pushed, or kRaiseTop.
int PeekUtf8At(lua_State* L, int index, std::string_view& text) {
  text = {};
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING) {
    size_t length = 0;
    const char* bytes = lua_tolstring(L, index, &length);
    text = std::string_view(bytes, length);
    return 0;
  }
  if (type != LUA_TNUMBER) return 0;
  const char* bytes = nullptr;
  size_t length = 0;
  auto convert = [&bytes, &length](lua_State* S) {
    bytes = lua_tolstring(S, 1, &length);  // converts the copy, never the caller's slot
    return 1;
  };
  lua_pushvalue(L, index);
  if (!CallProtected(L, convert, 1, 1)) return kRaiseTop;
  text = std::string_view(bytes, length);
  return 1;
}

// Like PeekUtf8At, and also sees the text of an AString or WString. Returns the number of values
// pushed, or kRaiseTop.
int ReadSource(lua_State* L, int index, TextSource& source) {
  source = {};
  const int type = lua_type(L, index);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    std::string_view text;
    const int pushed = PeekUtf8At(L, index, text);
    if (pushed < 0) return pushed;
    source = {TextSource::Kind::kUtf8, text.data(), text.size()};
    return pushed;
  }
  if (type != LUA_TUSERDATA) return 0;
  if (const auto* wide = static_cast<const wchar_t*>(luaL_testudata(L, index, kWStringMetaTable))) {
    source = {TextSource::Kind::kWide, wide, wcsnlen(wide, WideCapacity(L, index))};
  } else if (const auto* ansi = static_cast<const char*>(luaL_testudata(L, index, kAStringMetaTable))) {
    source = {TextSource::Kind::kAnsi, ansi, strnlen(ansi, lua_rawlen(L, index))};
  }
  return 0;
}

std::wstring WideOf(const TextSource& s) {
  switch (s.kind) {
    case TextSource::Kind::kUtf8: return Utf8ToWide(std::string_view(static_cast<const char*>(s.data), s.count));
    case TextSource::Kind::kAnsi: return AnsiToWide(std::string_view(static_cast<const char*>(s.data), s.count));
    case TextSource::Kind::kWide: return std::wstring(static_cast<const wchar_t*>(s.data), s.count);
    case TextSource::Kind::kNone: break;
  }
  return {};
}

std::string AnsiOf(const TextSource& s) {
  switch (s.kind) {
    case TextSource::Kind::kUtf8: return WideToAnsi(WideOf(s));
    case TextSource::Kind::kAnsi: return std::string(static_cast<const char*>(s.data), s.count);
    case TextSource::Kind::kWide: return WideToAnsi(std::wstring_view(static_cast<const wchar_t*>(s.data), s.count));
    case TextSource::Kind::kNone: break;
  }
  return {};
}

// ---------------------------------------------------------------- the two string types

// What differs between AString and WString; the metamethods are written once for both.
struct WideTraits {
  using Unit = wchar_t;
  using Text = std::wstring;
  static constexpr const char* kMetaTable = kWStringMetaTable;
  static Text Convert(const TextSource& s) { return WideOf(s); }
  // The script-side text of `units` units at `text`.
  static std::string ToUtf8(const Unit* text, size_t units) { return WideToUtf8(std::wstring_view(text, units)); }
  static bool Equal(const Text& a, const Text& b) { return lstrcmpW(a.c_str(), b.c_str()) == 0; }
  // The character that starts at `at`, `available` units being readable.
  static std::string CharacterAt(const Unit* at, size_t /*available*/) { return ToUtf8(at, 1); }
};

struct AnsiTraits {
  using Unit = char;
  using Text = std::string;
  static constexpr const char* kMetaTable = kAStringMetaTable;
  static Text Convert(const TextSource& s) { return AnsiOf(s); }
  static std::string ToUtf8(const Unit* text, size_t units) {
    return WideToUtf8(AnsiToWide(std::string_view(text, units)));
  }
  static bool Equal(const Text& a, const Text& b) { return lstrcmpA(a.c_str(), b.c_str()) == 0; }
  // A byte below 0x80 is its ASCII character. A higher byte is read in the ANSI code page as the
  // shortest sequence starting there that forms one character (a double-byte character with the
  // byte that follows it); a byte that starts no character converts as the code page does.
  static std::string CharacterAt(const Unit* at, size_t available) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte < 0x80) return std::string(1, static_cast<char>(byte));
    for (size_t length = 1; length <= 4 && length <= available && at[length - 1] != '\0'; ++length) {
      wchar_t units[2];
      const int got = MultiByteToWideChar(CP_THREAD_ACP, MB_ERR_INVALID_CHARS, at, static_cast<int>(length), units, 2);
      if (got == 1 || (got == 2 && IS_HIGH_SURROGATE(units[0]) && IS_LOW_SURROGATE(units[1])))
        return WideToUtf8(std::wstring_view(units, static_cast<size_t>(got)));
    }
    return ToUtf8(at, 1);
  }
};

template <typename T>
size_t CapacityOf(lua_State* L, int index) {
  return lua_rawlen(L, index) / sizeof(typename T::Unit);
}

template <typename T>
size_t LengthOf(const typename T::Unit* block, size_t capacity) {
  size_t n = 0;
  while (n < capacity && block[n] != 0) ++n;
  return n;
}

// Pushes a new value of type T holding `text` in a block of `units` units (at least text + 1);
// the units after the text are zero. Returns 1, or kRaiseTop.
template <typename T>
int PushNewText(lua_State* L, const typename T::Text& text, size_t units) {
  using Unit = typename T::Unit;
  if (units > (SIZE_MAX - sizeof(Unit)) / sizeof(Unit)) {
    PushBytesProtected(L, "not enough memory", 17);  // or the error of pushing it, on top either way
    return kRaiseTop;
  }
  auto* block = static_cast<Unit*>(NewBlockProtected(L, units * sizeof(Unit), T::kMetaTable));
  if (!block) return kRaiseTop;
  memset(block, 0, units * sizeof(Unit));
  memcpy(block, text.data(), text.size() * sizeof(Unit));
  return 1;
}

// New(capacity [, initial])
template <typename T>
int NewText(lua_State* L) {
  const int argc = lua_gettop(L);
  const int32_t capacity = ArgInteger(L, 1);
  typename T::Text text;
  if (argc <= 1) {
    if (capacity < 1) {
      lua_pushnil(L);
      return 1;
    }
  } else {
    TextSource source;
    if (ReadSource(L, 2, source) < 0) return kRaiseTop;
    text = T::Convert(source);
  }
  const size_t units =
      static_cast<int64_t>(text.size()) < capacity ? static_cast<size_t>(capacity) : text.size() + 1;
  return PushNewText<T>(L, text, units);
}

template <typename T>
int TextLen(lua_State* L) {
  const auto* block = static_cast<const typename T::Unit*>(luaL_testudata(L, 1, T::kMetaTable));
  const size_t length = block ? LengthOf<T>(block, CapacityOf<T>(L, 1)) : 0;
  lua_pushnumber(L, static_cast<lua_Number>(length));
  return 1;
}

template <typename T>
int TextToString(lua_State* L) {
  const auto* block = static_cast<const typename T::Unit*>(luaL_testudata(L, 1, T::kMetaTable));
  const std::string utf8 = block ? T::ToUtf8(block, LengthOf<T>(block, CapacityOf<T>(L, 1))) : std::string();
  return PushBytesProtected(L, utf8.data(), utf8.size()) ? 1 : kRaiseTop;
}

// value[position]: the character at a 0-based position; nil below 0 or beyond the block, "" at
// the terminator.
template <typename T>
int TextIndex(lua_State* L) {
  const auto* block = static_cast<const typename T::Unit*>(luaL_testudata(L, 1, T::kMetaTable));
  const int32_t position = ArgInteger(L, 2);
  const size_t capacity = block ? CapacityOf<T>(L, 1) : 0;
  if (!block || position < 0 || static_cast<size_t>(position) >= capacity) {
    lua_pushnil(L);
    return 1;
  }
  const typename T::Unit* at = block + position;
  if (*at == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  const std::string character = T::CharacterAt(at, capacity - static_cast<size_t>(position));
  return PushBytesProtected(L, character.data(), character.size()) ? 1 : kRaiseTop;
}

// value[position] = character: replaces one unit inside the text; position 0 and positions at or
// beyond the text's length are left alone.
template <typename T>
int TextNewIndex(lua_State* L) {
  auto* block = static_cast<typename T::Unit*>(luaL_testudata(L, 1, T::kMetaTable));
  if (!block) return 0;
  const int32_t position = ArgInteger(L, 2);
  std::string_view utf8;
  if (PeekUtf8At(L, 3, utf8) < 0) return kRaiseTop;
  const typename T::Text text = T::Convert({TextSource::Kind::kUtf8, utf8.data(), utf8.size()});
  const size_t length = LengthOf<T>(block, CapacityOf<T>(L, 1));
  if (position >= 1 && static_cast<size_t>(position) < length && !text.empty()) block[position] = text[0];
  return 0;
}

template <typename T>
typename T::Text BlockText(lua_State* L, int index, const typename T::Unit* block) {
  return typename T::Text(block, LengthOf<T>(block, CapacityOf<T>(L, index)));
}

template <typename T>
int TextEq(lua_State* L) {
  const auto* a = static_cast<const typename T::Unit*>(luaL_testudata(L, 1, T::kMetaTable));
  const auto* b = static_cast<const typename T::Unit*>(luaL_testudata(L, 2, T::kMetaTable));
  const bool equal = a && b && T::Equal(BlockText<T>(L, 1, a), BlockText<T>(L, 2, b));
  lua_pushboolean(L, equal ? 1 : 0);
  return 1;
}

// left .. right: a new value of this type holding both operands' text.
template <typename T>
int TextConcat(lua_State* L) {
  TextSource left, right;
  if (ReadSource(L, 1, left) < 0) return kRaiseTop;
  if (ReadSource(L, 2, right) < 0) return kRaiseTop;
  const typename T::Text joined = T::Convert(left) + T::Convert(right);
  return PushNewText<T>(L, joined, joined.size() + 1);
}

template <typename T>
int OpenText(lua_State* L) {
  static const luaL_Reg kMeta[] = {
      {"__index", Guarded<TextIndex<T>>},   {"__newindex", Guarded<TextNewIndex<T>>},
      {"__len", Guarded<TextLen<T>>},       {"__tostring", Guarded<TextToString<T>>},
      {"__concat", Guarded<TextConcat<T>>}, {"__eq", Guarded<TextEq<T>>},
      {nullptr, nullptr},
  };
  static const luaL_Reg kLibrary[] = {{"New", Guarded<NewText<T>>}, {nullptr, nullptr}};
  luaL_newmetatable(L, T::kMetaTable);
  luaL_setfuncs(L, kMeta, 0);
  lua_pop(L, 1);
  luaL_newlib(L, kLibrary);
  return 1;
}

// ---------------------------------------------------------------- RawBuffer

int RawBufferNew(lua_State* L) {
  const uint32_t size = ArgUInt32(L, 1);
  if (size == 0) {
    lua_pushnil(L);
    return 1;
  }
  void* block = NewBlockProtected(L, size, kRawBufferMetaTable);
  if (!block) return kRaiseTop;
  memset(block, 0, size);
  return 1;
}

// The memory an offset method works on: the operands are taken from the top of the call, the
// buffer operand being the block of a full userdata (bounded) or the address in a light userdata
// (native memory, unbounded).
struct Place {
  uint8_t* base = nullptr;
  int64_t offset = 0;
  bool bounded = false;
  size_t size = 0;  // block size when bounded

  // The address of `width` bytes at the offset; nullptr when they are not all inside the block.
  uint8_t* At(size_t width) const {
    if (!base) return nullptr;
    if (bounded && (offset < 0 || static_cast<uint64_t>(offset) + width > size)) return nullptr;
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset));
  }
  // Units of `unit` bytes readable from the offset: up to the block's end, or unlimited.
  size_t Room(size_t unit) const {
    if (!bounded) return SIZE_MAX;
    return (size - static_cast<size_t>(offset)) / unit;
  }
};

// `operands` values from the top of the call: the first is the buffer, the second the offset.
Place PlaceOf(lua_State* L, int operands) {
  Place place;
  const int bufferIndex = lua_gettop(L) - operands + 1;
  if (bufferIndex < 1) return place;
  const int type = lua_type(L, bufferIndex);
  if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA) return place;
  place.base = static_cast<uint8_t*>(lua_touserdata(L, bufferIndex));
  place.bounded = type == LUA_TUSERDATA;
  place.size = place.bounded ? lua_rawlen(L, bufferIndex) : 0;
  place.offset = ArgInteger(L, bufferIndex + 1);
  return place;
}

constexpr int kGetterOperands = 2;
constexpr int kSetterOperands = 3;

template <typename V>
bool ReadAt(lua_State* L, V& value) {
  const uint8_t* at = PlaceOf(L, kGetterOperands).At(sizeof(V));
  if (!at) return false;
  memcpy(&value, at, sizeof(V));
  return true;
}

// Getters of integers: nil when the place is not readable.
template <typename V>
int GetInteger(lua_State* L) {
  V value;
  if (!ReadAt(L, value)) lua_pushnil(L);
  else lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

int GetBoolean(lua_State* L) {
  int32_t value;
  if (!ReadAt(L, value)) lua_pushnil(L);
  else lua_pushboolean(L, value != 0);
  return 1;
}

int GetPointer(lua_State* L) {
  uint8_t* at = PlaceOf(L, kGetterOperands).At(0);
  if (!at) lua_pushnil(L);
  else lua_pushlightuserdata(L, at);
  return 1;
}

template <typename T>
int GetText(lua_State* L) {
  using Unit = typename T::Unit;
  const Place place = PlaceOf(L, kGetterOperands);
  const auto* at = reinterpret_cast<const Unit*>(place.At(sizeof(Unit)));
  if (!at) {
    lua_pushnil(L);
    return 1;
  }
  const size_t room = place.Room(sizeof(Unit));
  size_t length = 0;
  if (room == SIZE_MAX) length = std::char_traits<Unit>::length(at);
  else while (length < room && at[length] != 0) ++length;
  const std::string utf8 = T::ToUtf8(at, length);
  return PushBytesProtected(L, utf8.data(), utf8.size()) ? 1 : kRaiseTop;
}

// The value operand of a setter is the last value of the call.
uint32_t ValueBits(lua_State* L) { return ArgUInt32(L, lua_gettop(L)); }

template <typename V>
void WriteAt(lua_State* L, V value) {
  uint8_t* at = PlaceOf(L, kSetterOperands).At(sizeof(V));
  if (at) memcpy(at, &value, sizeof(V));
}

template <typename V>
int SetInteger(lua_State* L) {
  WriteAt<V>(L, static_cast<V>(ValueBits(L)));  // the low bits of the rounded value
  return 0;
}

int SetBoolean(lua_State* L) {
  WriteAt<int32_t>(L, lua_toboolean(L, lua_gettop(L)) ? 1 : 0);
  return 0;
}

int SetPointer(lua_State* L) {
  const int index = lua_gettop(L);
  const int type = lua_type(L, index);
  const void* address = (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) ? lua_touserdata(L, index) : nullptr;
  WriteAt<uint32_t>(L, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
  return 0;
}

// OffsetSetAsWString and OffsetSetAsAString: copies the bytes of the value as they are: the whole
// block of a full userdata (terminator and spare capacity included), a script string's bytes with
// its terminator; any other value copies nothing. Nothing is written unless all of it fits.
int SetBytes(lua_State* L) {
  const int index = lua_gettop(L);
  const void* source = nullptr;
  size_t count = 0;
  switch (lua_type(L, index)) {
    case LUA_TUSERDATA:
      source = lua_touserdata(L, index);
      count = lua_rawlen(L, index);
      break;
    case LUA_TSTRING:
      source = lua_tolstring(L, index, &count);
      ++count;  // the terminator Lua keeps after every string
      break;
    default:
      return 0;
  }
  if (!source || count == 0 || index < kSetterOperands) return 0;
  uint8_t* at = PlaceOf(L, kSetterOperands).At(count);
  if (at) memmove(at, source, count);
  return 0;
}

int OpenRawBufferLibrary(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"OffsetGetAsInt32", Guarded<GetInteger<int32_t>>},
      {"OffsetGetAsUInt32", Guarded<GetInteger<uint32_t>>},
      {"OffsetGetAsInt16", Guarded<GetInteger<int16_t>>},
      {"OffsetGetAsUInt16", Guarded<GetInteger<uint16_t>>},
      {"OffsetGetAsInt8", Guarded<GetInteger<int8_t>>},
      {"OffsetGetAsUInt8", Guarded<GetInteger<uint8_t>>},
      {"OffsetGetAsWString", Guarded<GetText<WideTraits>>},
      {"OffsetGetAsAString", Guarded<GetText<AnsiTraits>>},
      {"OffsetGetAsBoolean", Guarded<GetBoolean>},
      {"OffsetGetAsPointer", Guarded<GetPointer>},
      {"OffsetSetAsInt32", Guarded<SetInteger<int32_t>>},
      {"OffsetSetAsUInt32", Guarded<SetInteger<uint32_t>>},
      {"OffsetSetAsInt16", Guarded<SetInteger<int16_t>>},
      {"OffsetSetAsUInt16", Guarded<SetInteger<uint16_t>>},
      {"OffsetSetAsInt8", Guarded<SetInteger<int8_t>>},
      {"OffsetSetAsUInt8", Guarded<SetInteger<uint8_t>>},
      {"OffsetSetAsWString", Guarded<SetBytes>},
      {"OffsetSetAsAString", Guarded<SetBytes>},
      {"OffsetSetAsBoolean", Guarded<SetBoolean>},
      {"OffsetSetAsPointer", Guarded<SetPointer>},
      {nullptr, nullptr},
  };
  static const luaL_Reg kLibrary[] = {{"New", Guarded<RawBufferNew>}, {nullptr, nullptr}};
  return OpenMethodsLibrary(L, kRawBufferMetaTable, kMethods, kLibrary);
}

}  // namespace

// ---------------------------------------------------------------- public interface

int OpenAString(lua_State* L) { return OpenText<AnsiTraits>(L); }
int OpenWString(lua_State* L) { return OpenText<WideTraits>(L); }
int OpenRawBuffer(lua_State* L) { return OpenRawBufferLibrary(L); }

int PeekUtf8(lua_State* L, int index, std::string_view& text) { return PeekUtf8At(L, lua_absindex(L, index), text); }

namespace {
template <typename T>
typename T::Text ArgToText(lua_State* L, int index) {
  index = lua_absindex(L, index);
  TextSource source;
  const int pushed = ReadSource(L, index, source);
  if (pushed < 0) {
    lua_pop(L, 1);
    return {};
  }
  typename T::Text text = T::Convert(source);
  lua_pop(L, pushed);
  return text;
}
}  // namespace

std::wstring ArgToWide(lua_State* L, int index) { return ArgToText<WideTraits>(L, index); }
std::string ArgToAnsi(lua_State* L, int index) { return ArgToText<AnsiTraits>(L, index); }

int OpenMethodsLibrary(lua_State* L, const char* metaTable, const luaL_Reg* methods, const luaL_Reg* library) {
  luaL_newmetatable(L, metaTable);
  luaL_setfuncs(L, methods, 0);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  lua_pop(L, 1);
  lua_newtable(L);
  luaL_setfuncs(L, library, 0);
  return 1;
}

}  // namespace qel
