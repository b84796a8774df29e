/*
 * Gives tests the process's script engine with a reporter that prints a script error to standard
 * error and exits with code 3. TestEngine sets that reporter on every call, before returning the
 * engine.
 */
#include "enginerun.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "base/strconv.h"

namespace qeltest {

namespace {
void ReportAndExit(const std::wstring& text) {
  fprintf(stderr, "script error: %s\n", qel::WideToUtf8(text).c_str());
  fflush(stderr);
  ExitProcess(3);
}
}  // namespace

QELScriptEngine& TestEngine() {
  QELScriptEngine::SetErrorReporter(&ReportAndExit);
  return QELScriptEngine::Instance();
}

lua_State* TestState() { return TestEngine().State(); }

void RunLuaHere(const std::string& code, const char* chunkName) {
  ASSERT_TRUE(TestEngine().RunScriptBuffer(code.data(), code.size(), chunkName)) << code;
}

}  // namespace qeltest
