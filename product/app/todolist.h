#pragma once
// The to-do list: its items, its UTF-8 file format and the file in the per-user data folder.
//
// File format (UTF-8, lines ending in CR LF; LF alone and a leading byte-order mark are accepted):
//   QMZaVo to-do list 1
//   [ ] an open item
//   [x] a finished item
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

struct TodoItem {
  std::wstring text;
  bool done = false;
  bool operator==(const TodoItem& other) const { return text == other.text && done == other.done; }
};

// Longest item text kept, in UTF-16 units.
constexpr size_t kMaxTodoTextLength = 1000;
// Largest list file read; a bigger file is treated as damaged (and kept aside, never read whole).
constexpr uint64_t kMaxTodoFileBytes = 8u * 1024u * 1024u;

// Item text as typed: control characters become spaces, surrounding spaces go, and the text is
// cut to kMaxTodoTextLength units (never inside a surrogate pair).
std::wstring CleanTodoText(std::wstring_view text);

std::string SerializeTodos(const std::vector<TodoItem>& items);
// False for anything that is not a list in the format above (wrong header, a malformed line,
// invalid UTF-8, an over-long item); `items` is then left empty.
bool ParseTodos(std::string_view bytes, std::vector<TodoItem>& items);

// The list file "todos.txt" in a data folder.
class TodoFile {
 public:
  explicit TodoFile(std::wstring folder);
  const std::wstring& Folder() const { return folder_; }
  std::wstring Path() const;

  enum class LoadStatus {
    kLoaded,      // read and parsed
    kMissing,     // no list yet: an empty list
    kBrokenAside, // damaged: moved aside to `asidePath`, the list starts empty
    kUnreadable,  // cannot be read, or damaged and cannot be moved aside: must not be overwritten
  };
  struct LoadResult {
    LoadStatus status = LoadStatus::kMissing;
    std::vector<TodoItem> items;
    std::wstring asidePath;
    DWORD error = 0;
  };
  LoadResult Load() const;

  // Writes the whole list to a temporary file beside the list, flushes it and puts it in place
  // of the list in one rename, so the list on disk is always either the old or the new one.
  // Creates the folder when needed. On failure returns false with the Windows error in `error`.
  bool Save(const std::vector<TodoItem>& items, DWORD& error) const;

 private:
  std::wstring folder_;
};

// The data folder: %LOCALAPPDATA%\Corvalt\QMZaVo (the known folder when the variable is unset).
std::wstring DefaultTodoFolder();

}  // namespace qel
