/*
 * Checks that CreateAppInstance leaves a mutex named after the base and id on the first call and
 * returns a handle when that name is already held. Names carry the process id so concurrent runs
 * do not collide.
 */
#include <gtest/gtest.h>

#include <string>

#include "appinstance.h"
#include "base/scoped.h"

namespace {

// The process id keeps names apart between test processes running at the same time.
std::wstring UniqueBase(const wchar_t* tag) {
  return std::wstring(L"Local\\QelTestInstance_") + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_";
}

bool MutexExists(const std::wstring& name) {
  qel::UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  return static_cast<bool>(mutex);
}

TEST(SingleInstance, FirstCallIsFirstCopySecondSeesIt) {
  const std::wstring base = UniqueBase(L"first");
  EXPECT_EQ(CreateAppInstance(base.c_str(), 7), nullptr);
  EXPECT_TRUE(MutexExists(base + L"7")) << "the first copy keeps its mutex";
  qel::UniqueHandle second(CreateAppInstance(base.c_str(), 7));
  EXPECT_TRUE(second);
  qel::UniqueHandle other(CreateAppInstance(base.c_str(), 8));
  EXPECT_FALSE(other) << "another id is another name";
}

struct NameCase {
  int id;
  const wchar_t* suffix;
};

TEST(SingleInstance, IdIsAppendedInDecimalAndZeroMeansNone) {
  const NameCase cases[] = {{0, L""}, {111, L"111"}, {-3, L"-3"}, {2147483647, L"2147483647"}};
  for (const auto& c : cases) {
    // Mutexes from earlier cases stay open, so putting the id in the base keeps each case's name
    // new. For id 0 the mutex name is just the base.
    const std::wstring base = UniqueBase(L"name") + std::to_wstring(c.id) + L"x";
    EXPECT_EQ(CreateAppInstance(base.c_str(), c.id), nullptr);
    EXPECT_TRUE(MutexExists(base + c.suffix)) << c.id;
  }
}

TEST(SingleInstance, ALongNameIsCutNotOverflowed) {
  std::wstring base = UniqueBase(L"long");
  // The base is padded to 400 characters, but the mutex is found under the first 259 only, so the
  // id 42 is cut off.
  base.append(400 - base.size(), L'n');
  EXPECT_EQ(CreateAppInstance(base.c_str(), 42), nullptr);
  EXPECT_TRUE(MutexExists(base.substr(0, 259)));
  qel::UniqueHandle second(CreateAppInstance(base.c_str(), 42));
  EXPECT_TRUE(second);
}

TEST(SingleInstance, ANameHeldByAnotherKindOfObjectLetsTheRunGoOn) {
  const std::wstring name = UniqueBase(L"event");
  qel::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event);
  // An event already owns the name, so no mutex can be made under it, yet the call still reports a
  // first copy.
  EXPECT_EQ(CreateAppInstance(name.c_str(), 0), nullptr);
}

}  // namespace
