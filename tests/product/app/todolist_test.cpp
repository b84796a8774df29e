// The to-do list's file format and its file: what is read back, what is refused, and that a save
// never leaves a half-written list.
#include "todolist.h"

#include "base/scoped.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace qeltest {
namespace {

using qel::TodoFile;
using qel::TodoItem;

// Besides plain, checked and non-ASCII text, the items include one that starts with a mark of its
// own and one exactly kMaxTodoTextLength long, so the limit is shown to be inclusive.
TEST(TodoFormat, RoundTripsTextOfEveryKind) {
  const std::vector<TodoItem> items = {
      {L"买牛奶", false},
      {L"write the report", true},
      {L"emoji \U0001F600 and tabs gone", false},
      {L"[x] looks like a mark", true},
      {std::wstring(qel::kMaxTodoTextLength, L'a'), false},
  };
  const std::string bytes = qel::SerializeTodos(items);
  // The header takes 21 bytes: the 19 characters of the first line plus CR LF.
  EXPECT_EQ(bytes.substr(0, 21), "QMZaVo to-do list 1\r\n");
  std::vector<TodoItem> back;
  ASSERT_TRUE(qel::ParseTodos(bytes, back));
  EXPECT_EQ(back, items);
}

TEST(TodoFormat, AcceptsLineFeedsByteOrderMarkAndEmptyList) {
  std::vector<TodoItem> items;
  // A UTF-8 byte order mark before the header, bare LF line ends and a last line with no line end
  // are all accepted.
  ASSERT_TRUE(qel::ParseTodos("\xEF\xBB\xBFQMZaVo to-do list 1\n[ ] a\n[x] b", items));
  EXPECT_EQ(items, (std::vector<TodoItem>{{L"a", false}, {L"b", true}}));
  // items is reused, so the parse must clear the two entries left from the call above.
  ASSERT_TRUE(qel::ParseTodos("QMZaVo to-do list 1\r\n", items));
  EXPECT_TRUE(items.empty());
}

TEST(TodoFormat, RefusesDamagedLists) {
  // The zero-byte case passes its length, 30, explicitly: a std::string built from the literal
  // alone would stop at the embedded NUL.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"other header", "QMZaVo to-do list 2\r\n[ ] a\r\n"},
      {"invalid UTF-8", "QMZaVo to-do list 1\r\n[ ] a\xC3\x28\r\n"},
      {"truncated UTF-8", "QMZaVo to-do list 1\r\n[ ] \xE4\xB9"},
      {"unknown mark", "QMZaVo to-do list 1\r\n[?] a\r\n"},
      {"bare text", "QMZaVo to-do list 1\r\nhello\r\n"},
      {"control character", std::string("QMZaVo to-do list 1\r\n[ ] a\x01 b\r\n")},
      {"over-long item", "QMZaVo to-do list 1\r\n[ ] " + std::string(qel::kMaxTodoTextLength + 1, 'a') + "\r\n"},
      {"zero bytes", std::string("QMZaVo to-do list 1\r\n[ ] a\0b\r\n", 30)},
  };
  // Each case starts from a stale item, so a refused parse is shown to leave the output empty
  // rather than keep old or half-read entries.
  for (const auto& c : cases) {
    std::vector<TodoItem> items = {{L"stale", false}};
    EXPECT_FALSE(qel::ParseTodos(c.bytes, items)) << c.name;
    EXPECT_TRUE(items.empty()) << c.name;
  }
}

TEST(TodoFormat, CleansTypedText) {
  // A tab becomes one space, and CR and LF each become one space, so "\r\n" leaves two spaces
  // between b and c; outer blanks are trimmed.
  EXPECT_EQ(qel::CleanTodoText(L"  a\tb\r\nc  "), L"a b  c");
  EXPECT_EQ(qel::CleanTodoText(L" \t "), L"");
  // Cut to the limit, never between the halves of a surrogate pair.
  std::wstring longText(qel::kMaxTodoTextLength - 1, L'x');
  // The emoji takes two wchar_t. Keeping only its first half would reach the limit exactly but
  // split the pair, so the emoji and everything after it are dropped, leaving limit minus one
  // characters.
  longText += L"\U0001F600tail";
  const std::wstring cut = qel::CleanTodoText(longText);
  EXPECT_EQ(cut, std::wstring(qel::kMaxTodoTextLength - 1, L'x'));
}

// The data folder lies two levels below a new temp folder. Load reports kMissing before any save,
// and Save must create the missing folders.
TEST(TodoFile, SavesLoadsAndLeavesNoTemporaryFile) {
  TempFolder root(L"todofile");
  const TodoFile file(root / L"Corvalt\\QMZaVo");
  EXPECT_EQ(file.Load().status, TodoFile::LoadStatus::kMissing);
  DWORD error = 0;
  ASSERT_TRUE(file.Save({{L"一", false}, {L"two", true}}, error));
  EXPECT_FALSE(FileExists(file.Path() + L".tmp"));
  const TodoFile::LoadResult loaded = file.Load();
  EXPECT_EQ(loaded.status, TodoFile::LoadStatus::kLoaded);
  EXPECT_EQ(loaded.items, (std::vector<TodoItem>{{L"一", false}, {L"two", true}}));
}

// A directory named like the temporary file makes the write fail; Save returns false with a
// nonzero Win32 code in error, and the earlier file's bytes stay as they were.
TEST(TodoFile, FailedSaveKeepsTheOldList) {
  TempFolder root(L"todofile");
  const TodoFile file(root.Path());
  DWORD error = 0;
  ASSERT_TRUE(file.Save({{L"old", false}}, error));
  const std::string before = ReadFileBytes(file.Path());
  // A folder in place of the temporary file: the new list cannot be written.
  ASSERT_TRUE(CreateDirectoryW((file.Path() + L".tmp").c_str(), nullptr));
  EXPECT_FALSE(file.Save({{L"new", false}}, error));
  EXPECT_NE(error, 0u);
  EXPECT_EQ(ReadFileBytes(file.Path()), before);
}

// A damaged list is moved, not copied or rewritten: the list path is gone and asidePath holds
// exactly the damaged bytes.
TEST(TodoFile, DamagedListIsMovedAsideUnchanged) {
  TempFolder root(L"todofile");
  const TodoFile file(root.Path());
  const std::string damaged = "QMZaVo to-do list 1\r\n[ ] \xFF\xFE broken\r\n";
  ASSERT_TRUE(WriteFileBytes(file.Path(), damaged));
  const TodoFile::LoadResult loaded = file.Load();
  ASSERT_EQ(loaded.status, TodoFile::LoadStatus::kBrokenAside);
  EXPECT_TRUE(loaded.items.empty());
  EXPECT_FALSE(FileExists(file.Path()));
  EXPECT_EQ(ReadFileBytes(loaded.asidePath), damaged);
}

TEST(TodoFile, UnreadableListIsReportedNotReplaced) {
  TempFolder root(L"todofile");
  const TodoFile file(root.Path());
  ASSERT_TRUE(WriteFileBytes(file.Path(), "QMZaVo to-do list 1\r\n[ ] kept\r\n"));
  // Share mode 0 keeps the file locked while lock lives, so Load cannot open it and must report
  // kUnreadable instead of moving it aside.
  qel::UniqueHandle lock(CreateFileW(file.Path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(lock);
  EXPECT_EQ(file.Load().status, TodoFile::LoadStatus::kUnreadable);
}

}  // namespace
}  // namespace qeltest
