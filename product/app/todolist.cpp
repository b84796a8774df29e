#include "todolist.h"

#include <shlobj.h>

#include <cwchar>

#include "base/qelprocesstoolhelp.h"
#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"

namespace qel {
namespace {

// Must be the first line exactly; ParseTodos rejects a file whose first line differs in any byte.
constexpr char kHeader[] = "QMZaVo to-do list 1";
// Both marks are 4 bytes; ParseLine takes its mark length from this one alone and compares against
// both.
constexpr char kOpenMark[] = "[ ] ";
constexpr char kDoneMark[] = "[x] ";
constexpr wchar_t kListName[] = L"todos.txt";
constexpr wchar_t kDataSubfolder[] = L"Corvalt\\QMZaVo";

bool IsValidUtf8(std::string_view bytes) {
  if (bytes.empty()) return true;
  // MultiByteToWideChar takes an int length, so a longer run cannot be checked and counts as
  // invalid.
  if (bytes.size() > 0x7fffffff) return false;
  // With MB_ERR_INVALID_CHARS the call returns 0 on any malformed sequence; non-empty valid input
  // yields at least one unit.
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                             nullptr, 0) > 0;
}

bool ParseLine(std::string_view line, TodoItem& item) {
  const size_t markLength = sizeof(kOpenMark) - 1;
  if (line.size() < markLength) return false;
  const std::string_view mark = line.substr(0, markLength);
  if (mark == kOpenMark) item.done = false;
  else if (mark == kDoneMark) item.done = true;
  else return false;
  // An empty text is allowed: "[ ] " alone gives an open item with no text.
  const std::string_view text = line.substr(markLength);
  if (!IsValidUtf8(text)) return false;
  item.text = Utf8ToWide(text);
  // The limit is checked after conversion, in UTF-16 units, the same unit CleanTodoText cuts by.
  if (item.text.size() > kMaxTodoTextLength) return false;
  for (wchar_t c : item.text) {
    // Matches the characters CleanTodoText turns into spaces, so a tab or a stray CR inside a line
    // makes the whole file count as damaged.
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::wstring UniqueAsidePath(const std::wstring& folder) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t stamp[64];
  swprintf(stamp, 64, L"todos.broken-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  // Two damaged files in the same second get "...-hhmmss.txt" and then "...-hhmmss-1.txt"; after
  // 1000 taken names the empty result makes Load report the list unreadable.
  for (int n = 0; n < 1000; ++n) {
    std::wstring path = folder + L"\\" + stamp + (n ? L"-" + std::to_wstring(n) : std::wstring()) + L".txt";
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return path;
  }
  return {};
}

}  // namespace

std::wstring CleanTodoText(std::wstring_view text) {
  std::wstring clean(text);
  for (wchar_t& c : clean) {
    // Example: L"\tbuy milk  " becomes L" buy milk  ", then trimming below leaves L"buy milk".
    if (c < 0x20 || c == 0x7f) c = L' ';
  }
  const size_t first = clean.find_first_not_of(L' ');
  // Text of only spaces or control characters gives an empty string.
  if (first == std::wstring::npos) return {};
  clean.erase(0, first);
  clean.erase(clean.find_last_not_of(L' ') + 1);
  if (clean.size() > kMaxTodoTextLength) {
    size_t cut = kMaxTodoTextLength;
    // Keeping a high surrogate at the last place would leave half a pair; for 1001 units with a
    // high surrogate at index 999, the text is cut to 999 units.
    if (IS_HIGH_SURROGATE(clean[cut - 1])) --cut;
    clean.resize(cut);
  }
  return clean;
}

std::string SerializeTodos(const std::vector<TodoItem>& items) {
  // Even an empty list writes the header line, which ParseTodos needs to accept the file.
  std::string out = kHeader;
  out += "\r\n";
  for (const TodoItem& item : items) {
    out += item.done ? kDoneMark : kOpenMark;
    out += WideToUtf8(item.text);
    out += "\r\n";
  }
  return out;
}

bool ParseTodos(std::string_view bytes, std::vector<TodoItem>& items) {
  items.clear();
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // Items go to a separate vector so that `items` stays empty when a later line fails.
  std::vector<TodoItem> parsed;
  bool first = true;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // A last line without LF is taken whole; a final CR LF leaves nothing behind, so no empty last
    // line is parsed, while an empty line in the middle fails ParseLine.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    TodoItem item;
    if (!ParseLine(line, item)) return false;
    parsed.push_back(std::move(item));
  }
  // Empty input, or only a byte-order mark, has no header and is refused; a header alone is an
  // empty list.
  if (first) return false;  // no header at all
  items = std::move(parsed);
  return true;
}

TodoFile::TodoFile(std::wstring folder) : folder_(std::move(folder)) {}

std::wstring TodoFile::Path() const { return folder_ + L"\\" + kListName; }

TodoFile::LoadResult TodoFile::Load() const {
  LoadResult result;
  const std::wstring path = Path();
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    result.error = GetLastError();
    // A missing file or missing folder just means no list yet; any other open error blocks saving.
    if (result.error == ERROR_FILE_NOT_FOUND || result.error == ERROR_PATH_NOT_FOUND) {
      result.status = LoadStatus::kMissing;
      return result;
    }
    TraceFailure(L"QMZaVo: cannot open the to-do list\r\n");
    result.status = LoadStatus::kUnreadable;
    return result;
  }
  LARGE_INTEGER size{};
  bool broken = false;
  std::string bytes;
  if (!GetFileSizeEx(file.get(), &size)) {
    result.error = GetLastError();
    TraceFailure(L"QMZaVo: GetFileSizeEx failed\r\n");
    result.status = LoadStatus::kUnreadable;
    return result;
  }
  // A list over 8 MiB is never read, only moved aside; this also keeps the size within the single
  // DWORD-sized ReadFile below.
  if (static_cast<uint64_t>(size.QuadPart) > kMaxTodoFileBytes) {
    TraceLine(L"QMZaVo: the to-do list is too large (%I64d bytes)\r\n", size.QuadPart);
    broken = true;
  } else {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // A short read is treated like a failed read: unreadable, not damaged, so the file stays where
    // it is.
    if (!bytes.empty() && (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
                           got != bytes.size())) {
      result.error = GetLastError();
      TraceFailure(L"QMZaVo: cannot read the to-do list\r\n");
      result.status = LoadStatus::kUnreadable;
      return result;
    }
    broken = !ParseTodos(bytes, result.items);
  }
  // The handle was opened without delete sharing, so it must be closed before the rename below can
  // move the file.
  file.reset();
  if (!broken) {
    result.status = LoadStatus::kLoaded;
    return result;
  }
  // Keep the damaged file: move it aside under a new name, so that saving cannot overwrite it.
  result.items.clear();
  result.asidePath = UniqueAsidePath(folder_);
  // No MOVEFILE_REPLACE_EXISTING: an existing file of that name is never replaced.
  if (!result.asidePath.empty() && MoveFileExW(path.c_str(), result.asidePath.c_str(), MOVEFILE_WRITE_THROUGH)) {
    TraceLine(L"QMZaVo: damaged to-do list moved to %s\r\n", result.asidePath.c_str());
    result.status = LoadStatus::kBrokenAside;
    return result;
  }
  result.error = GetLastError();
  TraceFailure(L"QMZaVo: cannot move the damaged to-do list aside\r\n");
  result.asidePath.clear();
  result.status = LoadStatus::kUnreadable;
  return result;
}

bool TodoFile::Save(const std::vector<TodoItem>& items, DWORD& error) const {
  error = 0;
  if (!CreateDirectoryTree(folder_)) {
    // The directory helper may fail without setting a last error; ERROR_PATH_NOT_FOUND then stands
    // in so the caller never sees 0 with false.
    error = GetLastError() ? GetLastError() : ERROR_PATH_NOT_FOUND;
    TraceFailure(L"QMZaVo: cannot create the data folder\r\n");
    return false;
  }
  const std::string bytes = SerializeTodos(items);
  const std::wstring path = Path();
  const std::wstring temporary = path + L".tmp";
  {
    // CREATE_ALWAYS truncates a ".tmp" left by an earlier failed save; no sharing keeps others out
    // while it is written.
    UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      error = GetLastError();
      TraceFailure(L"QMZaVo: cannot create the temporary list file\r\n");
      return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(file.get());
    if (!ok) {
      error = GetLastError();
      TraceFailure(L"QMZaVo: cannot write the temporary list file\r\n");
      // The handle is closed first because it allows no sharing, which would block the delete.
      file.reset();
      DeleteFileW(temporary.c_str());
      return false;
    }
  }
  // The handle scope has ended, so the temporary file is closed before it replaces the list.
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    TraceFailure(L"QMZaVo: cannot replace the to-do list\r\n");
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

std::wstring DefaultTodoFolder() {
  wchar_t base[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
  // 0 means the variable is unset; a value of MAX_PATH or more is the needed size of a value too
  // long for the buffer.
  if (length == 0 || length >= MAX_PATH) {
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, base))) {
      TraceFailure(L"QMZaVo: no local application-data folder\r\n");
      return {};
    }
  }
  std::wstring folder = base;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder + kDataSubfolder;
}

}  // namespace qel
