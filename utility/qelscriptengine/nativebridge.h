#pragma once
// Scripts call exports of native libraries directly:
//   DllManager - a script value owning one loaded library, with Get (a callable for an export)
//                and UnLoad, and the constructor DllManager.Load(path);
//   GLibTab    - a global table that loads a library the first time it is indexed by name or path
//                and keeps the DllManager under that key;
//   CallNative - the callable that Get returns: script arguments become 32-bit words, the export
//                is called (stdcall, or cdecl on request) and its 32-bit result is converted.
#include <cstdint>

#include <lua.hpp>

namespace qel {

constexpr char kDllManagerMetaTable[] = "DllManagerMetaTable";
constexpr char kGlobalLibTableMetaTable[] = "GlobalLibTableMetaTable";

// Library opener for luaL_requiref: registers "DllManagerMetaTable" and returns the library table
// holding `Load`.
int OpenDllManager(lua_State* L);
// Pushes a new, empty GLibTab table with its loading metatable "GlobalLibTableMetaTable".
void PushGLibTab(lua_State* L);

}  // namespace qel

// The machine-level call (nativecall_i386.cpp): pushes `count` words so that words[0] is the
// first parameter, calls `function`, puts the stack pointer back where it was whatever the callee
// removed (stdcall and cdecl alike), reads the thread's last error right after the call into
// `*lastError` and returns the 32-bit result. Past the last argument lie 32 zeroed words, so a
// callee that expects more parameters than it was given reads zeros, not the caller's frame.
extern "C" uint32_t QelInvokeExport(const void* function, const uint32_t* words, uint32_t count,
                                    uint32_t* lastError);
