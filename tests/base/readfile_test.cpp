// Reading a whole file with a size limit.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/fileops.h"
#include "testutil.h"

namespace {

using qel::ReadWholeFile;
using qel::ReadWholeFileResult;

TEST(ReadWholeFile, ReadsUpToTheLimitAndSaysWhyItDoesNot) {
  qeltest::TempFolder temp(L"readwhole");
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"ten.bin", std::string("0123456789")));
  ASSERT_TRUE(qeltest::WriteFileBytes(temp / L"empty.bin", ""));
  struct Case {
    const wchar_t* name;
    uint64_t limit;
    ReadWholeFileResult result;
    const char* bytes;
  };
  // A limit equal to the file size passes and one byte less fails, so the limit is inclusive.
  // Every failure leaves out empty.
  const Case cases[] = {
      {L"ten.bin", 10, ReadWholeFileResult::kOk, "0123456789"},
      {L"ten.bin", 9, ReadWholeFileResult::kTooLarge, ""},
      {L"empty.bin", 0, ReadWholeFileResult::kOk, ""},
      {L"missing.bin", 10, ReadWholeFileResult::kCannotOpen, ""},
      {L"", 10, ReadWholeFileResult::kCannotOpen, ""},  // the folder itself: not a file to read
  };
  for (const Case& c : cases) {
    // An empty name stands for the temporary folder itself.
    const std::wstring path = *c.name ? temp / c.name : temp.Path();
    // Filled beforehand so that each case shows out is replaced, not appended to, on success and
    // failure alike.
    std::string out = "left over";
    EXPECT_EQ(ReadWholeFile(path, c.limit, out), c.result) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(out, c.bytes) << testing::PrintToString(std::wstring(c.name));
  }
}

TEST(ReadWholeFile, AFileHeldWithoutReadSharingCannotBeOpened) {
  qeltest::TempFolder temp(L"readheld");
  const std::wstring path = temp / L"held.bin";
  ASSERT_TRUE(qeltest::WriteFileBytes(path, "x"));
  // Share mode 0 refuses any other open, including the read that ReadWholeFile attempts.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string out;
  EXPECT_EQ(ReadWholeFile(path, 10, out), ReadWholeFileResult::kCannotOpen);
  // The open's error is still the last error after ReadWholeFile returns.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
}

}  // namespace
