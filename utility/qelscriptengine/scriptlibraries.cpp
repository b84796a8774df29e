/*
 * Installs the script value types as globals through luaL_requiref and creates the global GLibTab
 * table.
 */
#include "qelscriptengine/scriptlibraries.h"

#include "qelscriptengine/nativebridge.h"
#include "qelscriptengine/valuetypes.h"

namespace qel {

void OpenValueTypeLibraries(lua_State* L) {
  static const luaL_Reg kLibraries[] = {
      {"AString", OpenAString},
      {"WString", OpenWString},
      {"RawBuffer", OpenRawBuffer},
      {"DllManager", OpenDllManager},
      {nullptr, nullptr},
  };
  for (const luaL_Reg* lib = kLibraries; lib->func; ++lib) {
    luaL_requiref(L, lib->name, lib->func, 1);
    // luaL_requiref leaves a copy of the library table on the stack; the global already holds it.
    lua_pop(L, 1);
  }
}

void CreateGLibTab(lua_State* L) {
  PushGLibTab(L);
  lua_setglobal(L, "GLibTab");
}

}  // namespace qel
