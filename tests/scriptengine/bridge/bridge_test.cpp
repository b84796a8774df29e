// The native bridge in-process (stack balance, library loading) and through qelscript.exe (errors
// and traces of a script run).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <lua.hpp>

#include "base/strconv.h"
#include "debugcapture.h"
#include "enginerun.h"
#include "qelscriptengine/qelscriptengine.h"
#include "testutil.h"

namespace {

using qeltest::LuaString;
using qeltest::RunLuaHere;
using qeltest::TestState;

// The path is built once, on the first call, through a function-local static, and every later
// caller shares it, including ScriptCommand.
const std::wstring& TestDll() {
  static const std::wstring path = qeltest::BuildPath(L"tests/scriptengine/bridge/qelbridgetest.dll");
  return path;
}

// Arguments past `count` are dropped, and a missing argument counts as 0. For example, Mix(2, {5})
// is 2*31+5 = 67, then 67*31+0 = 2077.
uint32_t Mix(uint32_t count, const std::vector<uint32_t>& args) {
  uint32_t h = count;
  for (uint32_t i = 0; i < count; ++i) h = h * 31u + (i < args.size() ? args[i] : 0u);
  return h;
}

// Calls of exports with random argument counts (also counts that do not match the export) and
// values, through both conventions and both flags: every call returns its two results, the Lua
// stack is back at its height, and the callee sees the same machine stack height each time.
TEST(NativeCalls, RandomCallsKeepTheLuaStackAndTheMachineStackBalanced) {
  // The library is kept in a global so that each lambda below can fetch it again from Lua.
  RunLuaHere("rnd_lib = GLibTab[" + LuaString(TestDll()) + "]; assert(rnd_lib)");
  lua_State* S = TestState();
  const int height = lua_gettop(S);

  // Calls rnd_lib.Get(rnd_lib, name, "uint", cdeclFlag) as a method: lua_insert moves Get below
  // the table, so the table becomes its first argument. Of the two results, only the function is
  // left on the stack.
  auto pushCallable = [S](const std::string& name, bool cdeclFlag) {
    lua_getglobal(S, "rnd_lib");
    lua_getfield(S, -1, "Get");
    lua_insert(S, -2);
    lua_pushstring(S, name.c_str());
    lua_pushstring(S, "uint");
    lua_pushboolean(S, cdeclFlag);
    ASSERT_EQ(ProtectedCall(S, 4, 2), 0);
    ASSERT_EQ(lua_type(S, -2), LUA_TFUNCTION) << name;
    lua_pop(S, 1);
  };
  // Frame address of StackProbe as the first of its two results. Both results are popped, so the
  // Lua stack is unchanged.
  auto probe = [&]() -> uint32_t {
    pushCallable("StackProbe", false);
    EXPECT_EQ(ProtectedCall(S, 0, 2), 0);
    const uint32_t value = static_cast<uint32_t>(lua_tonumber(S, -2));
    lua_pop(S, 2);
    return value;
  };
  const uint32_t probeBefore = probe();
  // The baseline must be a real frame address before later probes are compared with it.
  ASSERT_NE(probeBefore, 0u);
  ASSERT_EQ(lua_gettop(S), height);

  // A fixed seed makes a failing sequence of calls repeat on every run.
  std::mt19937 random(20240611);
  for (int call = 0; call < 1000; ++call) {
    // The range 0..8 matches the StdSum0..8 and CdeclSum0..8 exports.
    const uint32_t declared = random() % 9;
    const bool cdeclExport = random() % 2 == 0;
    // The flag is drawn apart from the export's convention, so calls with a mismatched convention
    // are made too.
    const bool cdeclFlag = random() % 2 == 0;
    const std::string name = std::string(cdeclExport ? "CdeclSum" : "StdSum") + std::to_string(declared);
    pushCallable(name, cdeclFlag);
    // From 0 to 10 arguments, so a call often passes more or fewer arguments than the export
    // declares.
    const int passed = static_cast<int>(random() % 11);
    std::vector<uint32_t> words;
    for (int i = 0; i < passed; ++i) {
      // Each kind of Lua value is paired with the word the callee should read. A number stays as
      // it is, a negative number becomes its two's-complement word (-1 reads as 0xFFFFFFFF), a
      // boolean becomes 0 or 1, and nil becomes 0.
      switch (random() % 4) {
        case 0: words.push_back(random()); lua_pushnumber(S, words.back()); break;
        case 1: {
          const int32_t negative = -static_cast<int32_t>(random() % 100000) - 1;
          words.push_back(static_cast<uint32_t>(negative));
          lua_pushnumber(S, negative);
          break;
        }
        case 2: words.push_back(random() % 2); lua_pushboolean(S, static_cast<int>(words.back())); break;
        default: words.push_back(0); lua_pushnil(S); break;
      }
    }
    // LUA_MULTRET lets the check below see how many results the call actually left.
    ASSERT_EQ(ProtectedCall(S, passed, LUA_MULTRET), 0) << name;
    ASSERT_EQ(lua_gettop(S), height + 2) << name << " with " << passed << " arguments";
    // Only the first `declared` words count. For example, StdSum1 called with three arguments must
    // give Mix(1, {first word}).
    EXPECT_EQ(static_cast<uint32_t>(lua_tonumber(S, -2)), Mix(declared, words)) << name << " with " << passed;
    EXPECT_EQ(lua_type(S, -1), LUA_TNUMBER);
    lua_pop(S, 2);
    // A probe every 100 calls catches a drift in machine stack height close to the calls that
    // caused it.
    if (call % 100 == 99) {
      ASSERT_EQ(probe(), probeBefore) << "after " << call + 1 << " calls";
    }
  }
  EXPECT_EQ(lua_gettop(S), height);
}

// The library behind a GLibTab key is loaded once: one UnLoad gives it back.
TEST(LibraryTable, ALibraryIndexedTwiceIsLoadedOnce) {
  qeltest::TempFolder folder(L"glibtab");
  // A copy under its own file name is found by GetModuleHandleW only through this test's loads,
  // not through the other tests' loads of TestDll.
  const std::wstring path = folder / L"qelbridge_once.dll";
  ASSERT_TRUE(CopyFileW(TestDll().c_str(), path.c_str(), FALSE));
  RunLuaHere("local p = " + LuaString(path) + "; once_a = GLibTab[p]; once_b = GLibTab[p];"
         "assert(once_a and rawequal(once_a, once_b))");
  EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  RunLuaHere("once_a:UnLoad(); GLibTab[" + LuaString(path) + "] = nil");
  // Had each index loaded the library, its load count would stay above zero after one UnLoad.
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "a second load was made";
}

// A library that could not be loaded is tried again on the next lookup.
TEST(LibraryTable, AMissingLibraryIsTriedAgain) {
  qeltest::TempFolder folder(L"glibtab");
  const std::wstring path = folder / L"qelbridge_late.dll";
  const std::string key = LuaString(path);
  // rawget shows that the failed lookup left no entry in the table, so the next lookup tries to
  // load again.
  RunLuaHere("assert(GLibTab[" + key + "] == nil); assert(rawget(GLibTab, " + key + ") == nil)");
  ASSERT_TRUE(CopyFileW(TestDll().c_str(), path.c_str(), FALSE));
  RunLuaHere("local lib = GLibTab[" + key + "]; assert(lib, 'loaded on the second lookup');"
         "assert(lib:Get('ReturnTwo', 'int')() == 2); lib:UnLoad(); GLibTab[" + key + "] = nil");
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

LRESULT CALLBACK PlainWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

TEST(SystemExports, SeeThisProcessAndItsWindows) {
  RunLuaHere("sys_pid = GLibTab.kernel32:Get('GetCurrentProcessId', 'uint')()");
  EXPECT_EQ(static_cast<DWORD>(QELScriptEngine::Instance().GetGlobalInteger("sys_pid")), GetCurrentProcessId());

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QelBridgeTestClass";
  ASSERT_NE(RegisterClassW(&windowClass), 0);
  // The title holds a non-ASCII character. The script looks it up with WString.New, so the whole
  // title must match as UTF-16.
  HWND window = CreateWindowExW(0, L"QelBridgeTestClass", L"Qel bridge \x4E2D test", WS_OVERLAPPED, 0, 0, 10, 10,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  RunLuaHere("local find = GLibTab.User32:Get('FindWindowW', 'int');"
         "found_both = find(WString.New(nil, 'QelBridgeTestClass'), WString.New(nil, 'Qel bridge \\228\\184\\173 test'));"
         "found_class = find(WString.New(nil, 'QelBridgeTestClass'), nil);"
         "found_utf8 = find('QelBridgeTestClass', nil)");
  // The window handle comes back through an 'int' result, so it is compared as a 32-bit signed
  // value.
  EXPECT_EQ(QELScriptEngine::Instance().GetGlobalInteger("found_both"), static_cast<int32_t>(reinterpret_cast<uintptr_t>(window)));
  EXPECT_EQ(QELScriptEngine::Instance().GetGlobalInteger("found_class"), static_cast<int32_t>(reinterpret_cast<uintptr_t>(window)));
  // FindWindowW reads the plain string's bytes as UTF-16 text, finds no such class and returns 0.
  EXPECT_EQ(QELScriptEngine::Instance().GetGlobalInteger("found_utf8"), 0) << "a plain string is UTF-8 bytes, not UTF-16";
  DestroyWindow(window);
}

// The runner, the script and the test library's path as the script's argument, each one quoted.
std::wstring ScriptCommand(const std::wstring& script) {
  return qeltest::Quote(qeltest::BuildPath(L"scriptrunner/qelscript.exe")) + L" " +
         qeltest::Quote(qeltest::SourcePath(L"tests/scriptengine/bridge/scripts/" + script)) + L" " +
         qeltest::Quote(TestDll());
}

// An argument without a word raises a script error, which the engine's handler reports with the
// call stack; the export is not called.
TEST(ScriptRun, AnArgumentWithoutAWordIsAScriptError) {
  std::string output;
  const int exitCode = qeltest::RunProcess(ScriptCommand(L"table_argument.lua"), 30000, &output);
  EXPECT_EQ(exitCode, 3);
  // rfind with position 0 only matches at the start, so the output must begin with these lines.
  EXPECT_EQ(output.rfind("before\nunknow argument type\n      <call stack>\n-> | unknown : line -1 [=[C] : line -1]\n", 0), 0u)
      << output;
  // "after" must be absent, which shows that the script stopped at the error.
  EXPECT_EQ(output.find("after"), std::string::npos) << output;
}

TEST(ScriptRun, GetFailuresAreTraced) {
  const qeltest::CaptureResult run = qeltest::RunUnderDebugger(ScriptCommand(L"get_failures.lua"));
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << run.Joined();
  EXPECT_TRUE(run.HasLine("xm if (nullptr == phMod)")) << run.Joined();
  EXPECT_TRUE(run.HasLine("if (nullptr == pfn)")) << run.Joined();
  EXPECT_TRUE(run.HasLineContaining("LoadLibraryW failed. qel_no_such_library.dll")) << run.Joined();
}

}  // namespace
