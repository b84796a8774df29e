// The install manager runs one event at a time, lets an event re-enter it on the same thread, and
// skips events the script does not define.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include <lua.hpp>

#include "installmgr.h"
#include "enginerun.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

// Both are manual-reset events created per test, so once set they stay set for every waiter.
HANDLE g_entered = nullptr;   // set when the long event has started
HANDLE g_release = nullptr;   // lets the long event finish
std::string g_order;          // what ran, in order (guarded by the event lock)

// Lua-callable: appends its string argument and a semicolon to g_order, so a test can compare the
// sequence of event steps as one string.
int RecordStep(lua_State* L) {
  g_order += luaL_checkstring(L, 1);
  g_order += ";";
  return 0;
}

// Tells the test that the event is running, then holds the event, and with it the manager's lock,
// until released. The 30-second cap keeps a broken test from hanging forever.
int BlockUntilReleased(lua_State* L) {
  SetEvent(g_entered);
  WaitForSingleObject(g_release, 30000);
  return 0;
}

// Called from inside a running event, this enters the manager again on the same thread, so the
// manager's lock must allow recursion.
int ReenterManager(lua_State* L) {
  CInstallMgr::Instance().AfterComplete();
  return 0;
}

using qeltest::RunLuaHere;

class InstallManager : public ::testing::Test {
 protected:
  void SetUp() override {
    lua_State* L = QELScriptEngine::Instance().State();
    lua_register(L, "record", RecordStep);
    lua_register(L, "block", BlockUntilReleased);
    lua_register(L, "reenter", ReenterManager);
    g_order.clear();
    // The engine is a process-wide singleton, so handlers defined by an earlier test are cleared
    // before each test.
    RunLuaHere("QELSE_BeforeInit = nil QELSE_BeforeInstall = nil QELSE_OnInstall = nil "
           "QELSE_BeforeComplete = nil QELSE_AfterComplete = nil");
  }
};

TEST_F(InstallManager, AnEventFromAnotherThreadWaitsForTheRunningOne) {
  g_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  RunLuaHere("function QELSE_OnInstall() record('install-start') block() record('install-end') end "
         "function QELSE_BeforeComplete() record('complete') end");

  std::thread worker([] { CInstallMgr::Instance().OnInstall(); });
  ASSERT_EQ(WaitForSingleObject(g_entered, 10000), WAIT_OBJECT_0);
  std::atomic<bool> secondDone{false};
  std::thread second([&] {
    CInstallMgr::Instance().BeforeComplete();
    secondDone = true;
  });
  // Gives the second thread time to run its event if the lock failed to hold it back.
  Sleep(300);
  EXPECT_FALSE(secondDone) << "the second event ran while the first held the lock";
  SetEvent(g_release);
  worker.join();
  second.join();
  // The complete step comes last, after both halves of the install event.
  EXPECT_EQ(g_order, "install-start;install-end;complete;");
  CloseHandle(g_entered);
  CloseHandle(g_release);
}

TEST_F(InstallManager, AnEventMayLeadBackIntoTheManagerOnItsThread) {
  RunLuaHere("function QELSE_OnInstall() record('install') reenter() record('back') end "
         "function QELSE_AfterComplete() record('after') end");
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread worker([done] {
    CInstallMgr::Instance().OnInstall();
    SetEvent(done);
  });
  const DWORD waited = WaitForSingleObject(done, 10000);
  CloseHandle(done);
  if (waited != WAIT_OBJECT_0) {
    // Joining a deadlocked thread would hang the whole suite, so the thread is left running and
    // the test fails.
    worker.detach();
    FAIL() << "re-entering the manager deadlocked";
  }
  worker.join();
  // The nested AfterComplete runs fully before the outer event resumes.
  EXPECT_EQ(g_order, "install;after;back;");
}

TEST_F(InstallManager, UndefinedOrNonFunctionEventsAreSkipped) {
  // A string and a table stand where handlers would be; the manager must skip them rather than
  // raise errors.
  RunLuaHere("QELSE_BeforeInstall = 'text' QELSE_OnInstall = {} "
         "function QELSE_BeforeComplete() record('complete') end");
  lua_State* L = QELScriptEngine::Instance().State();
  const int height = lua_gettop(L);
  CInstallMgr& manager = CInstallMgr::Instance();
  manager.BeforeInit();
  manager.BeforeInstall();
  manager.OnInstall();
  manager.BeforeComplete();
  manager.AfterComplete();
  // The unchanged stack height shows that no skipped or run event leaves a value on the Lua stack.
  EXPECT_EQ(lua_gettop(L), height);
  EXPECT_EQ(g_order, "complete;");
}

}  // namespace
