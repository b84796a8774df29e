#include "qelscriptengine/scriptlibraries.h"

namespace qel {

void OpenValueTypeLibraries(lua_State* L) {}

void CreateGLibTab(lua_State* L) {}

}  // namespace qel
