#pragma once
// The script value types (AString, WString, RawBuffer, DllManager) and the GLibTab table.
#include <lua.hpp>

namespace qel {
// Requires the four value-type libraries under their names and stores each as a global.
void OpenValueTypeLibraries(lua_State* L);
// Creates the global GLibTab.
void CreateGLibTab(lua_State* L);
}  // namespace qel
