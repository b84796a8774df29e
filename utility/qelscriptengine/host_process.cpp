// Host functions: processes, shell and system.
#include <windows.h>

#include "base/qmbaselog.h"
#include "qelscriptengine/hostargs.h"
#include "qelscriptengine/hostfunctions.h"

int Lua_Logout(lua_State* L) {
  qel::WriteScriptLog(qel::ArgString(L, 1), __FILE__, __LINE__);
  return 0;
}
