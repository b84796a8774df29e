#pragma once
// The script engine inside a test process, for tests that look at the Lua state itself (stack
// heights, pinned values, the native bridge). A script error is written to standard error and ends
// the process with exit code 3, so it fails the test instead of waiting on a box.
// Scripts run from outside, as the product runs them, go through RunLua (luarun.h).
#include <string>

#include "qelscriptengine/qelscriptengine.h"

namespace qeltest {

// The process's engine with the reporter set.
QELScriptEngine& TestEngine();
lua_State* TestState();
// Runs `code` in that engine; a failed run is a failed assertion.
void RunLuaHere(const std::string& code, const char* chunkName = "test");

}  // namespace qeltest
