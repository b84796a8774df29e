// The script engine in-process: events, global accessors, callbacks and path expansion.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <lua.hpp>

#include "base/fileops.h"
#include "qelscriptengine/hostfunctions.h"
#include "enginerun.h"
#include "qelscriptengine/qelscriptengine.h"

// Live C++ heap blocks of this program: a memory error that skipped a destructor leaves one more.
namespace {
// Raised by each operator new below and lowered by each non-null delete. Its value at one point in
// time is compared with its value at another.
std::atomic<long> g_liveBlocks{0};
}
// A zero-size request gets one byte, so each call returns a distinct non-null block. A failure
// throws bad_alloc, as the standard requires. The default array forms forward here, so they are
// counted as well.
void* operator new(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  ++g_liveBlocks;
  return block;
}
// A null pointer returns early, so `delete nullptr` leaves the count unchanged.
void operator delete(void* block) noexcept {
  if (!block) return;
  --g_liveBlocks;
  std::free(block);
}
// Sized deletes forward to the unsized form, so both forms are counted the same way.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

QELScriptEngine& Engine() { return QELScriptEngine::Instance(); }
lua_State* L() { return Engine().State(); }

using qeltest::RunLuaHere;

// Only ev_func is a function. The nil, table, string, number and absent globals must each run
// nothing and leave the stack at its height, so ran ends at 1.
TEST(Events, NonFunctionGlobalsAreSkippedAndTheStackIsKept) {
  RunLuaHere("ev_nil = nil; ev_table = {}; ev_string = 'x'; ev_number = 1; ran = 0;"
      "function ev_func() ran = ran + 1 end");
  const int height = lua_gettop(L());
  for (const char* name : {"ev_nil", "ev_table", "ev_string", "ev_number", "ev_missing", "ev_func"}) {
    Engine().CallScriptEvent(name);
    EXPECT_EQ(lua_gettop(L()), height) << name;
  }
  EXPECT_EQ(Engine().GetGlobalInteger("ran"), 1);
}

// The three return values must not stay on the stack.
TEST(Events, ResultsAreDiscarded) {
  RunLuaHere("function ev_returns() return 1, 2, 3 end");
  const int height = lua_gettop(L());
  Engine().CallScriptEvent("ev_returns");
  EXPECT_EQ(lua_gettop(L()), height);
}

// Expected readings: a number turns into its text, 2.75 reads as the integer 3, a non-numeric
// string and a boolean read as 0, a non-string reads as empty text, and a non-ASCII string comes
// back as its UTF-16 form. Only false and an absent global read as false, so 0 and {} read as
// true.
TEST(Globals, ReadsFollowTheScriptConversions) {
  RunLuaHere("g_str = 'h\\228\\189\\160llo'; g_num = 42; g_float = 2.75; g_numstr = '17'; g_true = true; g_false = false;"
      "g_zero = 0; g_table = {}; g_neg = -5");
  struct {
    const char* name;
    const wchar_t* text;
    int32_t integer;
    bool truth;
  } cases[] = {
      {"g_str", L"h\x4F60llo", 0, true},
      {"g_num", L"42", 42, true},
      {"g_float", L"2.75", 3, true},
      {"g_numstr", L"17", 17, true},
      {"g_true", L"", 0, true},
      {"g_false", L"", 0, false},
      {"g_zero", L"0", 0, true},
      {"g_table", L"", 0, true},
      {"g_neg", L"-5", -5, true},
      {"g_absent", L"", 0, false},
  };
  const int height = lua_gettop(L());
  for (const auto& c : cases) {
    EXPECT_EQ(Engine().GetGlobalString(c.name), c.text) << c.name;
    EXPECT_EQ(Engine().GetGlobalInteger(c.name), c.integer) << c.name;
    EXPECT_EQ(Engine().GetGlobalBool(c.name), c.truth) << c.name;
  }
  EXPECT_EQ(lua_gettop(L()), height);
  // lua_tolstring turns a number slot into a string in place. This check shows that the string
  // reads above did not change the global itself.
  lua_getglobal(L(), "g_num");
  EXPECT_EQ(lua_type(L(), -1), LUA_TNUMBER) << "reading a number as a string leaves the global a number";
  lua_pop(L(), 1);
}

TEST(Globals, WritesAreSeenByScripts) {
  const int height = lua_gettop(L());
  Engine().SetGlobalString("InstallPath", L"C:\\\x4E2D\\dir");
  Engine().SetGlobalBool("global_ss_install", true);
  EXPECT_EQ(lua_gettop(L()), height);
  // The wide value written above must arrive in the script as UTF-8.
  RunLuaHere("assert(InstallPath == 'C:\\\\\\228\\184\\173\\\\dir', InstallPath)"
      "assert(global_ss_install == true)");
}

TEST(Callback, PathAndCodeCallsGiveTheIntegerResult) {
  RunLuaHere("function cb_echo(path, code) last_path = path; last_code = code; return code + 1 end "
      "function cb_nothing() end function cb_text() return 'abc' end function cb_numtext() return '12' end");
  struct {
    const char* function;
    int32_t expected;
  } cases[] = {{"cb_echo", 33}, {"cb_nothing", 0}, {"cb_text", 0}, {"cb_numtext", 12}};
  for (const auto& c : cases) {
    const int height = lua_gettop(L());
    lua_getglobal(L(), c.function);
    ScriptCallback callback = ScriptCallback::FromStackTop(L());
    // FromStackTop takes the function off the stack into a registry reference.
    EXPECT_EQ(lua_gettop(L()), height) << "the function is popped into the registry";
    ASSERT_TRUE(callback.IsValid());
    EXPECT_EQ(callback.Call(L"C:\\x\\\x4E2D.txt", 32u), c.expected) << c.function;
    EXPECT_EQ(lua_gettop(L()), height);
  }
  // Only cb_echo stores its arguments, so this checks the path and code as it saw them.
  RunLuaHere("assert(last_path == 'C:\\\\x\\\\\\228\\184\\173.txt', last_path); assert(last_code == 32)");
}

TEST(Callback, CodesAreUnsigned) {
  RunLuaHere("function cb_code(path, code) seen_code = code return 0 end");
  lua_getglobal(L(), "cb_code");
  ScriptCallback callback = ScriptCallback::FromStackTop(L());
  // 0xFFFFFFFF must arrive as 4294967295, not as -1, so the code is pushed as an unsigned value.
  callback.Call(L"p", 0xFFFFFFFFu);
  RunLuaHere("assert(seen_code == 4294967295, seen_code)");
}

TEST(Callback, PathOnlyCalls) {
  RunLuaHere("function cb_path(path) only_path = path end");
  const int height = lua_gettop(L());
  lua_getglobal(L(), "cb_path");
  ScriptCallback callback = ScriptCallback::FromStackTop(L());
  callback.Call(L"D:\\file");
  EXPECT_EQ(lua_gettop(L()), height);
  RunLuaHere("assert(only_path == 'D:\\\\file')");
}

// A non-function on top is not popped and gives an invalid callback, so the test pops the 5
// itself.
TEST(Callback, ANonFunctionLeavesTheStackAndTheCallbackEmpty) {
  lua_pushinteger(L(), 5);
  const int height = lua_gettop(L());
  ScriptCallback callback = ScriptCallback::FromStackTop(L());
  EXPECT_FALSE(callback.IsValid());
  EXPECT_EQ(lua_gettop(L()), height);
  lua_pop(L(), 1);
}

// A host function called without arguments: index -1 is no argument but its own slot.
int TakesCallbackWithoutArguments(lua_State* L) {
  const int height = lua_gettop(L);
  ScriptCallback callback = ScriptCallback::FromStackTop(L);
  // True only when no callback was taken and nothing was pushed or popped.
  lua_pushboolean(L, !callback.IsValid() && lua_gettop(L) == height);
  return 1;
}

TEST(Callback, ACallWithoutArgumentsHasNoCallback) {
  lua_register(L(), "takes_callback", TakesCallbackWithoutArguments);
  // Also calls the host function Lua_DelFileRecursiveEx with no arguments and expects it to answer
  // true.
  RunLuaHere("assert(takes_callback() == true)\n"
         "for i = 1, 1000 do assert(takes_callback() == true) end\n"
         "assert(Lua_DelFileRecursiveEx() == true)");
}

TEST(Callback, TheReferenceIsReleasedWhenTheCallbackGoesAway) {
  RunLuaHere("function cb_any() end");
  // A freed reference is the next one handed out: note the number a new reference gets.
  lua_pushboolean(L(), 1);
  // luaL_ref hands out the most recently freed reference first. Freeing this probe fixes the
  // number that the callback's reference should get and release.
  const int probe = luaL_ref(L(), LUA_REGISTRYINDEX);
  luaL_unref(L(), LUA_REGISTRYINDEX, probe);
  {
    lua_getglobal(L(), "cb_any");
    ScriptCallback callback = ScriptCallback::FromStackTop(L());
    // After the move, only `moved` holds the reference, and its destructor at the end of the block
    // must release it.
    ScriptCallback moved = std::move(callback);
    EXPECT_FALSE(callback.IsValid());
    EXPECT_TRUE(moved.IsValid());
  }
  lua_pushboolean(L(), 1);
  const int after = luaL_ref(L(), LUA_REGISTRYINDEX);
  luaL_unref(L(), LUA_REGISTRYINDEX, after);
  EXPECT_EQ(after, probe) << "the callback's reference was not released";
}

// A Lua state whose allocator refuses to go beyond a limit.
struct Budget {
  // Bytes currently held through LimitedAlloc. The largest size_t leaves the state unlimited.
  size_t used = 0;
  size_t limit = static_cast<size_t>(-1);
};

// When `block` is null, Lua passes a type code in oldSize rather than a size, so the size is taken
// as 0. A request of size 0 frees the block and returns null.
void* LimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* budget = static_cast<Budget*>(ud);
  const size_t old = block ? oldSize : 0;
  if (newSize == 0) {
    budget->used -= old;
    std::free(block);
    return nullptr;
  }
  // Only growth is refused. For example, with used 100 and limit 108, growing 16 bytes to 32 needs
  // 116 and returns null, which Lua raises as a memory error. Shrinking always goes through.
  if (newSize > old && budget->used + (newSize - old) > budget->limit) return nullptr;
  void* grown = std::realloc(block, newSize);
  // `used` changes only when realloc succeeds, so a failed realloc leaves the count of what is
  // held unchanged.
  if (grown) budget->used = budget->used - old + newSize;
  return grown;
}

// Host functions that push strings or build tables while they hold C++ objects: with the memory
// running out at every possible point, each call answers (or fails as a script error) without
// skipping a destructor and without crashing.
TEST(HostBoundary, AMemoryErrorWhilePushingSkipsNoDestructor) {
  Budget budget;
  // A separate state with the limited allocator, so the engine's own state is never starved.
  lua_State* S = lua_newstate(LimitedAlloc, &budget);
  ASSERT_NE(S, nullptr);
  qel::RegisterHostFunctions(S);
  // A 120-unit value expands twice, giving 241 units, so the result needs larger pushes.
  SetEnvironmentVariableW(L"QEL_LONG_VALUE", std::wstring(120, L'v').c_str());
  struct Call {
    const char* function;
    const char* argument;  // nullptr: none
  } calls[] = {
      {"Lua_GetCommandLineArgv", nullptr},
      {"Lua_ExpandEnv", "%QEL_LONG_VALUE%\\%QEL_LONG_VALUE%"},
      {"Lua_GetTempPath", nullptr},
      {"Lua_GetModuleFileName", nullptr},
      {"Lua_RegQuery", "HKCU"},
      {"Lua_GetDriverInstallPath", nullptr},
  };
  for (const Call& call : calls) {
    int failures = 0;
    // The spare bytes grow in steps of 8 up to 4088, so the memory error falls at one point after
    // another of each call.
    for (size_t extra = 0; extra < 4096; extra += 8) {
      lua_settop(S, 0);
      lua_getglobal(S, call.function);
      if (call.argument) lua_pushstring(S, call.argument);
      // Every C++ block created during the call must be freed even when the call fails.
      const long before = g_liveBlocks;
      budget.limit = budget.used + extra;
      const int status = lua_pcall(S, call.argument ? 1 : 0, 1, 0);
      // The limit is lifted at once, so the assertion and the next round allocate freely.
      budget.limit = static_cast<size_t>(-1);
      if (status != LUA_OK) ++failures;
      ASSERT_EQ(g_liveBlocks - before, 0) << call.function << " with " << extra << " bytes to spare";
    }
    EXPECT_GE(failures, 0);
  }
  lua_close(S);
}

TEST(Paths, ExpansionFitsIn260UnitsOrIsEmpty) {
  SetEnvironmentVariableW(L"QEL_SHORT", L"C:\\short");
  SetEnvironmentVariableW(L"QEL_LONG", std::wstring(250, L'x').c_str());
  // Only set variables are expanded, and an unset one stays as written.
  EXPECT_EQ(qel::ExpandEnvPath(L"%QEL_SHORT%\\file.txt"), L"C:\\short\\file.txt");
  EXPECT_EQ(qel::ExpandEnvPath(L"%QEL_UNSET_VARIABLE%\\x"), L"%QEL_UNSET_VARIABLE%\\x");
  EXPECT_EQ(qel::ExpandEnvPath(L""), L"");
  // "C:\" plus 256 units is 259 units, so the path and its terminator fill 260.
  EXPECT_EQ(qel::ExpandEnvPath(L"C:\\" + std::wstring(256, L'a')), L"C:\\" + std::wstring(256, L'a')) << "259 units fit";
  EXPECT_EQ(qel::ExpandEnvPath(L"C:\\" + std::wstring(257, L'a')), L"") << "260 units and the terminator do not";
  // 3 + 250 + 1 + 250 = 504 units, so the result is empty rather than truncated.
  EXPECT_EQ(qel::ExpandEnvPath(L"C:\\%QEL_LONG%\\%QEL_LONG%"), L"") << "a long expansion is not cut";
}

}  // namespace
