// DllManager, GLibTab and calls into DLL exports.
#include "qelscriptengine/nativebridge.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"
#include "qelscriptengine/hostboundary.h"
#include "qelscriptengine/valuetypes.h"

namespace qel {
namespace {

// Most arguments a native callable passes; a call with more raises a script error.
constexpr int kMaxNativeArguments = 64;

// The C closure handed out by Get. Upvalues: 1 result type (or nil), 2 caller-cleans flag (or
// nil), 3 the export's address (light userdata). Returns the converted result and the last error.
int CallNative(lua_State* L);

// How CallNative turns the export's 32-bit result into a script value.
enum class NativeResultType {
  kNone,  // anything else, or nil: no value (nil)
  kInt,   // "int": signed 32-bit number
  kUInt,  // "uint": unsigned 32-bit number
  kBool,  // "bool": true when not 0
  kAStr,  // "astr": address of ANSI text, as a script string ("" for 0)
  kWStr,  // "wstr": address of UTF-16 text, as a script string ("" for 0)
  kPtr,   // "ptr": light userdata
};
NativeResultType ParseResultType(std::string_view name);

// The module handle held by a DllManager value; nullptr when `index` is not one, or when its
// library has been unloaded.
HMODULE* DllManagerBlock(lua_State* L, int index) {
  return static_cast<HMODULE*>(luaL_testudata(L, index, kDllManagerMetaTable));
}

// Loads a library with the platform loader: a bare name is searched the standard way, a path is
// taken as given.
void Load(const std::wstring& name, UniqueModule& module, DWORD& lastError) {
  module.reset(LoadLibraryW(name.c_str()));
  lastError = GetLastError();
  if (!module) {
    TraceLine(L"LoadLibraryW failed. %s\r\n", name.c_str());
    TraceFailure(L"");
  }
}

// Load with the name given by the value at `index` (string conversion, UTF-8 -> UTF-16). Returns
// 0, or kRaiseTop.
int LoadNamed(lua_State* L, int index, UniqueModule& module, DWORD& lastError) {
  std::string_view utf8;
  if (PeekUtf8(L, index, utf8) < 0) return kRaiseTop;
  Load(Utf8ToWide(utf8), module, lastError);
  return 0;
}

// Pushes a new DllManager owning `module`. Returns 1, or kRaiseTop (the module stays with the
// caller's owner).
int PushDllManager(lua_State* L, UniqueModule& module) {
  auto* block = static_cast<HMODULE*>(NewBlockProtected(L, sizeof(HMODULE), kDllManagerMetaTable));
  if (!block) return kRaiseTop;
  *block = module.release();
  return 1;
}

// DllManager.Load(path) -> DllManager, or nil and the last error. The path is the last argument.
int DllManagerLoad(lua_State* L) {
  const int argc = lua_gettop(L);
  UniqueModule module;
  DWORD lastError = 0;
  if (argc >= 1) {
    if (LoadNamed(L, argc, module, lastError) < 0) return kRaiseTop;
  } else {
    Load(std::wstring(), module, lastError);
  }
  if (!module) {
    lua_pushnil(L);
    PushUInt32(L, lastError);
    return 2;
  }
  return PushDllManager(L, module);
}

// lib:UnLoad() -> nil. Frees the library once; the value forgets its handle, so a second UnLoad
// frees nothing and Get on it reports "hModule is nil".
int DllManagerUnLoad(lua_State* L) {
  if (HMODULE* block = DllManagerBlock(L, 1)) {
    if (*block && !FreeLibrary(*block)) TraceFailure(L"FreeLibrary failed.");
    *block = nullptr;
  }
  lua_pushnil(L);
  return 1;
}

// lib:Get(name [, resultType [, callerCleans]]) -> CallNative and 0; nil and the last error when
// there is no such export; nil and "hModule is nil" when lib is not a (loaded) DllManager.
int DllManagerGet(lua_State* L) {
  const int argc = lua_gettop(L);
  HMODULE* block = DllManagerBlock(L, 1);
  if (!block || !*block) {
    TraceLine(L"if (nullptr == phMod)");
    lua_pushnil(L);
    lua_pushliteral(L, "hModule is nil");
    return 2;
  }
  std::string_view name;
  if (PeekUtf8(L, 2, name) < 0) return kRaiseTop;
  // Lua strings are NUL-terminated; a value without text asks for the empty name.
  FARPROC export_ = GetProcAddress(*block, name.data() ? name.data() : "");
  const DWORD lastError = GetLastError();
  if (!export_) {
    OutputDebugStringW(L"if (nullptr == pfn)");
    lua_pushnil(L);
    PushUInt32(L, lastError);
    return 2;
  }
  if (argc >= 3) lua_pushvalue(L, 3);
  else lua_pushnil(L);
  if (argc >= 4) lua_pushvalue(L, 4);
  else lua_pushnil(L);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(export_));
  lua_pushcclosure(L, CallNative, 3);
  lua_pushinteger(L, 0);
  return 2;
}

// GLibTab.__index(table, key): loads the library named by a string or number key, stores the
// DllManager raw under the key as given and returns it; nil (and nothing stored) otherwise.
int GLibTabIndex(lua_State* L) {
  const int keyType = lua_type(L, 2);
  if (lua_type(L, 1) != LUA_TTABLE || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) {
    lua_pushnil(L);
    return 1;
  }
  UniqueModule module;
  DWORD lastError = 0;
  if (LoadNamed(L, 2, module, lastError) < 0) return kRaiseTop;
  if (!module) {
    lua_pushnil(L);
    return 1;
  }
  const HMODULE handle = module.get();
  if (PushDllManager(L, module) < 0) return kRaiseTop;
  UniqueModule owner(handle);  // back with us until the value is stored
  auto store = [](lua_State* S) {  // table, key, value
    lua_pushvalue(S, 2);
    lua_pushvalue(S, 3);
    lua_rawset(S, 1);
    return 1;
  };
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -3);
  if (!CallProtected(L, store, 3, 1)) return kRaiseTop;
  owner.release();
  return 1;
}

// The 32-bit word passed for one argument; false for a type that has none.
bool WordOf(lua_State* L, int index, uint32_t& word) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: word = 0; return true;
    case LUA_TBOOLEAN: word = lua_toboolean(L, index) ? 1 : 0; return true;
    case LUA_TNUMBER: word = ArgUInt32(L, index); return true;
    case LUA_TSTRING: word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_tostring(L, index))); return true;
    case LUA_TLIGHTUSERDATA:
    case LUA_TUSERDATA: word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_touserdata(L, index))); return true;
    default: return false;
  }
}

int CallNativeBody(lua_State* L) {
  const int argc = lua_gettop(L);
  if (argc > kMaxNativeArguments) {
    lua_pushliteral(L, "too many arguments");
    return kRaiseTop;
  }
  uint32_t words[kMaxNativeArguments];
  for (int i = argc; i >= 1; --i) {
    if (!WordOf(L, i, words[i - 1])) {
      lua_pushliteral(L, "unknow argument type");
      return kRaiseTop;
    }
  }
  const void* function = lua_touserdata(L, lua_upvalueindex(3));
  // The caller-cleans flag (upvalue 2) needs no handling here: the thunk restores the stack
  // height after the call, so cdecl and stdcall callees both leave it balanced.
  uint32_t lastError = 0;
  const uint32_t result = QelInvokeExport(function, words, static_cast<uint32_t>(argc), &lastError);

  std::string_view typeName;
  if (PeekUtf8(L, lua_upvalueindex(1), typeName) < 0) return kRaiseTop;
  const NativeResultType type = ParseResultType(typeName);
  switch (type) {
    case NativeResultType::kInt: lua_pushinteger(L, static_cast<int32_t>(result)); break;
    case NativeResultType::kUInt: PushUInt32(L, result); break;
    case NativeResultType::kBool: lua_pushboolean(L, result != 0); break;
    case NativeResultType::kPtr: lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(result))); break;
    case NativeResultType::kAStr:
    case NativeResultType::kWStr: {
      std::string utf8;
      if (result != 0 && type == NativeResultType::kAStr)
        utf8 = WideToUtf8(AnsiToWide(reinterpret_cast<const char*>(static_cast<uintptr_t>(result))));
      else if (result != 0)
        utf8 = WideToUtf8(reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(result)));
      if (!PushBytesProtected(L, utf8.data(), utf8.size())) return kRaiseTop;
      break;
    }
    case NativeResultType::kNone: lua_pushnil(L); break;
  }
  PushUInt32(L, lastError);
  return 2;
}

NativeResultType ParseResultType(std::string_view name) {
  if (name == "int") return NativeResultType::kInt;
  if (name == "uint") return NativeResultType::kUInt;
  if (name == "bool") return NativeResultType::kBool;
  if (name == "astr") return NativeResultType::kAStr;
  if (name == "wstr") return NativeResultType::kWStr;
  if (name == "ptr") return NativeResultType::kPtr;
  return NativeResultType::kNone;
}

int CallNative(lua_State* L) { return Guarded<CallNativeBody>(L); }

}  // namespace

int OpenDllManager(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"UnLoad", Guarded<DllManagerUnLoad>},
      {"Get", Guarded<DllManagerGet>},
      {nullptr, nullptr},
  };
  static const luaL_Reg kLibrary[] = {{"Load", Guarded<DllManagerLoad>}, {nullptr, nullptr}};
  return OpenMethodsLibrary(L, kDllManagerMetaTable, kMethods, kLibrary);
}

void PushGLibTab(lua_State* L) {
  lua_newtable(L);
  luaL_newmetatable(L, kGlobalLibTableMetaTable);
  lua_pushcfunction(L, Guarded<GLibTabIndex>);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
}

}  // namespace qel
