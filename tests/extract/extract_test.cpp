// Extract7z and MemInStream, on archives made with 7zz when the tests are built (make_test_archives.py).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "7zFile.h"
#include "7zCrc.h"
#include "7zTypes.h"
#include "base/strconv.h"
#include "extract/extract7z.h"
#include "filelocker.h"
#include "testutil.h"

namespace {

using qeltest::FileExists;
using qeltest::ReadFileBytes;
using qeltest::TempFolder;

// Path of a prebuilt archive under the build tree's test data.
std::wstring Archive(const std::wstring& name) { return qeltest::BuildPath(L"tests/extract/data/archives/" + name); }

// Extracts through a MemInStream over the archive's bytes, as resource mode does.
int ExtractBytes(const std::string& bytes, const std::wstring& destination, const qel::ExtractFileCallback& onFile = {},
                 const qel::CreateErrorCallback& onCreateError = {}) {
  // MemInStream takes a 32-bit size, and Stream() hands its seekable input interface to Extract7z.
  qel::MemInStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return qel::Extract7z(stream.Stream(), destination.c_str(), onFile, onCreateError);
}

int ExtractArchive(const std::wstring& name, const std::wstring& destination, const qel::ExtractFileCallback& onFile = {},
                   const qel::CreateErrorCallback& onCreateError = {}) {
  const std::string bytes = ReadFileBytes(Archive(name));
  // Only damaged_empty.7z may read as zero bytes; for any other name, an empty result means the
  // archive file is missing.
  EXPECT_FALSE(bytes.empty() && name != L"damaged_empty.7z") << qel::WideToUtf8(name);
  return ExtractBytes(bytes, destination, onFile, onCreateError);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing path gives INVALID_FILE_ATTRIBUTES and so counts as no folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD Attributes(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }

// Names directly inside a folder.
std::set<std::wstring> Listing(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  // A missing or unreadable folder gives an empty set.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    // Skips the . and .. entries that the find functions list.
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// A destination inside a folder of its own, so that anything written beside it shows.
struct Sandbox {
  TempFolder root{L"qelextract"};
  std::wstring dest;
  // The destination is made at once, so every test starts from an existing, empty folder.
  Sandbox() : dest(root / L"dest") { CreateDirectoryW(dest.c_str(), nullptr); }
  std::wstring operator/(const std::wstring& name) const { return dest + L"\\" + name; }
  // Nothing but the destination folder beside it, and nothing in the parent folders above it.
  void ExpectNothingOutside() const {
    // Anything written next to dest, for example by a name starting with ..\, would show here as a
    // second entry.
    EXPECT_EQ(Listing(root.Path()), std::set<std::wstring>{L"dest"});
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_FALSE(FileExists(std::wstring(temp) + L"escape.txt"));
    EXPECT_FALSE(FileExists(L"C:\\escape.txt"));
    EXPECT_FALSE(FileExists(L"C:\\abs\\escape.txt"));
    EXPECT_FALSE(IsFolder(std::wstring(temp) + L"escdir"));
  }
};

// ---------------------------------------------------------------- MemInStream

TEST(MemInStream, ReadsInPiecesAndReportsZeroAtTheEnd) {
  const std::string data = "0123456789";
  qel::MemInStream stream(data.data(), 10);
  char buffer[16] = {};
  size_t size = 4;
  // A request for 4 bytes gets 4; the next request for 16 gets only the 6 that are left.
  ASSERT_EQ(ISeekInStream_Read(stream.Stream(), buffer, &size), SZ_OK);
  EXPECT_EQ(std::string(buffer, size), "0123");
  size = 16;
  ASSERT_EQ(ISeekInStream_Read(stream.Stream(), buffer, &size), SZ_OK);
  EXPECT_EQ(std::string(buffer, size), "456789");
  size = 16;
  // At the end a read still succeeds, with size set to 0.
  ASSERT_EQ(ISeekInStream_Read(stream.Stream(), buffer, &size), SZ_OK);
  EXPECT_EQ(size, 0u);
}

// A seek past the end is allowed. A seek before 0, one beyond 32 bits such as 0x100000000, or an
// unknown origin fails with ERROR_INVALID_PARAMETER.
TEST(MemInStream, SeeksFromEachOrigin) {
  const std::string data = "0123456789";
  struct Case {
    Int64 start;
    Int64 offset;
    ESzSeek origin;
    SRes result;
    Int64 position;  // reported and then current (unchanged on failure)
  } cases[] = {
      {5, 3, SZ_SEEK_SET, SZ_OK, 3},
      {5, 2, SZ_SEEK_CUR, SZ_OK, 7},
      {5, -5, SZ_SEEK_CUR, SZ_OK, 0},
      {5, -4, SZ_SEEK_END, SZ_OK, 6},
      {5, 0, SZ_SEEK_END, SZ_OK, 10},
      {5, 20, SZ_SEEK_SET, SZ_OK, 20},                 // beyond the end: reads give nothing
      {5, -6, SZ_SEEK_CUR, ERROR_INVALID_PARAMETER, 5},  // before the start
      {5, 0x100000000LL, SZ_SEEK_SET, ERROR_INVALID_PARAMETER, 5},
      {5, 1, static_cast<ESzSeek>(3), ERROR_INVALID_PARAMETER, 5},
  };
  for (const Case& c : cases) {
    qel::MemInStream stream(data.data(), 10);
    Int64 start = c.start;
    // Each case first moves to position 5, so a failed seek must leave the position there.
    ASSERT_EQ(ISeekInStream_Seek(stream.Stream(), &start, SZ_SEEK_SET), SZ_OK);
    Int64 offset = c.offset;
    EXPECT_EQ(ISeekInStream_Seek(stream.Stream(), &offset, c.origin), c.result) << c.offset << " " << c.origin;
    if (c.result == SZ_OK) {
      // On success, the seek writes the new absolute position back through offset.
      EXPECT_EQ(offset, c.position);
    }
    EXPECT_EQ(stream.Position(), static_cast<uint32_t>(c.position));
    char buffer[4];
    size_t size = sizeof buffer;
    ASSERT_EQ(ISeekInStream_Read(stream.Stream(), buffer, &size), SZ_OK);
    // A read of 4 at the position gets min(4, 10 - position) bytes: for example 3 at position 7,
    // and none at 10 or 20.
    EXPECT_EQ(size, c.position >= 10 ? 0u : std::min<size_t>(4, 10 - c.position));
  }
}

// ---------------------------------------------------------------- layout, times, attributes

TEST(Extract7z, UnpacksNamesFoldersAndEmptyFiles) {
  Sandbox box;
  std::vector<std::wstring> called;
  // The callback records each path it is given, as full paths below dest.
  ASSERT_EQ(ExtractArchive(L"layout.7z", box.dest, [&](const wchar_t* path) { called.push_back(path); }), 0);

  // a/b/c.txt has no folder entries: its folders are made along the name.
  EXPECT_TRUE(IsFolder(box / L"a"));
  EXPECT_TRUE(IsFolder(box / L"a\\b"));
  EXPECT_EQ(ReadFileBytes(box / L"a\\b\\c.txt"), "nested without folder entries\r\n");
  // Folder entries give (empty) folders.
  EXPECT_TRUE(IsFolder(box / L"emptydir"));
  EXPECT_TRUE(IsFolder(box / L"emptydir\\inner"));
  EXPECT_TRUE(Listing(box / L"emptydir\\inner").empty());
  EXPECT_TRUE(FileExists(box / L"empty.bin"));
  EXPECT_EQ(ReadFileBytes(box / L"empty.bin"), "");
  EXPECT_EQ(ReadFileBytes(box / L"big.bin").size(), 300000u);
  EXPECT_EQ(ReadFileBytes(box / L"\x00FCnic\x00F6" L"de.txt"), "unicode name\r\n");

  // The per-file callback: every regular file once, after it is complete; never a folder.
  std::vector<std::wstring> expected;
  // "link" is listed because link entries come out as plain files; no folder is ever passed to the
  // callback.
  for (const wchar_t* name : {L"a\\b\\c.txt", L"empty.bin", L"ro.txt", L"dated.txt", L"big.bin",
                              L"\x00FCnic\x00F6" L"de.txt", L"link"}) {
    expected.push_back(box / name);
  }
  // Order is not checked here, only that each file is reported exactly once.
  EXPECT_THAT(called, ::testing::UnorderedElementsAreArray(expected));
  box.ExpectNothingOutside();
}

TEST(Extract7z, MakesEachFolderAlongTheNames) {
  Sandbox box;
  ASSERT_EQ(ExtractArchive(L"prefixes.7z", box.dest), 0);
  // The names share prefixes (a, ab, a/b, a/bc, xy, xyz), so the folders must come out right even
  // where one name begins another. Each file's text is its own packed name.
  for (const char* name : {"a/2.txt", "a/b/3.txt", "a/b/5.txt", "a/bc/4.txt", "ab/1.txt", "top.txt", "a/b/c/d/6.txt",
                           "a/7.txt", "xyz/8.txt", "xy/9.txt"}) {
    std::wstring path = box.dest + L"\\" + qel::Utf8ToWide(name);
    // Packed names use /, and Windows paths need \.
    std::replace(path.begin(), path.end(), L'/', L'\\');
    EXPECT_EQ(ReadFileBytes(path), name);
  }
}

FILETIME LastWrite(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  // If the call fails, the zeroed time is returned.
  GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// The 100 ns count as one number, with the high half shifted above the low half.
uint64_t Ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

TEST(Extract7z, GivesStoredLastWriteTimeAndAttributes) {
  Sandbox box;
  ASSERT_EQ(ExtractArchive(L"layout.7z", box.dest), 0);
  // The fields are in SYSTEMTIME order (year, month, weekday, day, hour, minute, second, ms):
  // 2001-02-03 04:05:06.000, converted without a time-zone shift.
  SYSTEMTIME stored = {2001, 2, 0, 3, 4, 5, 6, 0};
  FILETIME expected;
  ASSERT_TRUE(SystemTimeToFileTime(&stored, &expected));
  EXPECT_EQ(Ticks(LastWrite(box / L"dated.txt")), Ticks(expected));

  // ro.txt is stored read-only and dated.txt is not, so each keeps the attribute the archive gives
  // it.
  EXPECT_TRUE(Attributes(box / L"ro.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Attributes(box / L"dated.txt") & FILE_ATTRIBUTE_READONLY);
}

TEST(Extract7z, WithoutStoredTimeOrAttributesTheFileStaysAsCreated) {
  Sandbox box;
  FILETIME before;
  GetSystemTimeAsFileTime(&before);
  ASSERT_EQ(ExtractArchive(L"noattr.7z", box.dest), 0);
  EXPECT_EQ(ReadFileBytes(box / L"plain.txt"), "no attributes, no time\r\n");
  // 20,000,000 ticks of 100 ns give 2 seconds of slack.
  EXPECT_GE(Ticks(LastWrite(box / L"plain.txt")) + 20000000, Ticks(before));  // written now (2 s slack)
  EXPECT_FALSE(Attributes(box / L"plain.txt") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
}

TEST(Extract7z, ReplacesExistingReadOnlyFiles) {
  Sandbox box;
  // The old text of dated.txt is longer than the stored one, so a leftover tail would show.
  ASSERT_TRUE(qeltest::WriteFileBytes(box / L"dated.txt", "an older, longer file in the way\r\n"));
  ASSERT_TRUE(qeltest::WriteFileBytes(box / L"ro.txt", "old"));
  // Both files are made read-only before extraction, which must still replace them.
  ASSERT_TRUE(SetFileAttributesW((box / L"dated.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(SetFileAttributesW((box / L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_EQ(ExtractArchive(L"layout.7z", box.dest), 0);
  EXPECT_EQ(ReadFileBytes(box / L"dated.txt"), "stored with a time\r\n");
  EXPECT_EQ(ReadFileBytes(box / L"ro.txt"), "stored read-only\r\n");
  // Each ends with the attributes stored in the archive.
  EXPECT_FALSE(Attributes(box / L"dated.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Attributes(box / L"ro.txt") & FILE_ATTRIBUTE_READONLY);
}

TEST(Extract7z, WritesLinkEntriesAsPlainFiles) {
  {
    Sandbox box;  // a Unix link, stored with -snl: its data is the link's target text
    ASSERT_EQ(ExtractArchive(L"link_unix.7z", box.dest), 0);
    // The link's data, the name of its target, is written as the file's bytes.
    EXPECT_EQ(ReadFileBytes(box / L"unixlink"), "target.txt");
    EXPECT_FALSE(Attributes(box / L"unixlink") & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(ReadFileBytes(box / L"target.txt"), "the target\r\n");
  }
  {
    Sandbox box;  // an entry whose attribute word carries the reparse-point bit
    ASSERT_EQ(ExtractArchive(L"link_reparse.7z", box.dest), 0);
    EXPECT_EQ(ReadFileBytes(box / L"point.txt"), "stored bytes\r\n");
    const DWORD attributes = Attributes(box / L"point.txt");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    // The reparse-point bit is not applied, so the result is an ordinary file.
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
}

TEST(Extract7z, AppliesOnlyPlainFileAttributes) {
  struct Case {
    UInt32 stored;
    DWORD applied;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {0x20 | 0x8000 | (0100644u << 16), FILE_ATTRIBUTE_ARCHIVE},                            // 7zz on Linux
      {0x21 | 0x8000 | (0100444u << 16), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},  // read-only
      {0x20 | 0x8000 | (0120777u << 16), FILE_ATTRIBUTE_ARCHIVE},                            // Unix link
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_ARCHIVE},       // Windows link
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
  };
  // In these cases ARCHIVE, READONLY, HIDDEN and SYSTEM pass through, while DIRECTORY,
  // REPARSE_POINT, the 0x8000 flag and the high word are dropped. For example,
  // 0x20|0x8000|(0100644<<16) gives FILE_ATTRIBUTE_ARCHIVE, and 0x21 with mode 0100444 keeps
  // READONLY from its low bits.
  for (const Case& c : cases) EXPECT_EQ(qel::ExtractedFileAttributes(c.stored), c.applied) << std::hex << c.stored;
}

TEST(Extract7z, ReadsFromTheDecodersFileStream) {
  Sandbox box;
  CFileInStream archive;
  // The decoder's own file stream: its vtable is set and its file constructed before InFile_OpenW,
  // and Extract7z takes the vt member as its input.
  FileInStream_CreateVTable(&archive);
  File_Construct(&archive.file);
  ASSERT_EQ(InFile_OpenW(&archive.file, Archive(L"layout.7z").c_str()), 0);
  const int result = qel::Extract7z(&archive.vt, box.dest.c_str(), {}, {});
  File_Close(&archive.file);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(box / L"a\\b\\c.txt"), "nested without folder entries\r\n");
}

// ---------------------------------------------------------------- methods

TEST(Extract7z, DecodesTheCarriedMethods) {
  Sandbox reference;
  // The copy-method archive stores the files unpacked, which gives the reference bytes for every
  // other method.
  ASSERT_EQ(ExtractArchive(L"method_copy.7z", reference.dest), 0);
  const std::string code = ReadFileBytes(reference / L"code.bin");
  const std::string text = ReadFileBytes(reference / L"text.txt");
  const std::string noise = ReadFileBytes(reference / L"noise.bin");
  ASSERT_EQ(code.size(), 120000u);
  for (const wchar_t* method : {L"lzma", L"lzma2", L"bcj", L"bcj2", L"arm"}) {
    SCOPED_TRACE(qel::WideToUtf8(method));
    Sandbox box;
    // Each method's archive holds the same three files and must give identical bytes.
    ASSERT_EQ(ExtractArchive(std::wstring(L"method_") + method + L".7z", box.dest), 0);
    EXPECT_TRUE(ReadFileBytes(box / L"code.bin") == code);
    EXPECT_TRUE(ReadFileBytes(box / L"text.txt") == text);
    EXPECT_TRUE(ReadFileBytes(box / L"noise.bin") == noise);
  }
}

TEST(Extract7z, OtherMethodsGiveTheUnsupportedCode) {
  for (const wchar_t* method : {L"ppmd", L"bzip2", L"delta", L"arm64"}) {
    SCOPED_TRACE(qel::WideToUtf8(method));
    Sandbox box;
    // These methods give SZ_ERROR_UNSUPPORTED and write nothing into dest or beside it.
    EXPECT_EQ(ExtractArchive(std::wstring(L"method_") + method + L".7z", box.dest), SZ_ERROR_UNSUPPORTED);
    EXPECT_TRUE(Listing(box.dest).empty());
    box.ExpectNothingOutside();
  }
}

// ---------------------------------------------------------------- damaged archives

TEST(Extract7z, DamagedArchivesFailWithTheDecodersCode) {
  struct Case {
    const wchar_t* archive;
    int code;
    std::set<std::wstring> written;
  } cases[] = {
      {L"damaged_truncated.7z", SZ_ERROR_INPUT_EOF, {}},
      // The first file's bytes check out; the second file's do not, and it is never created.
      {L"damaged_data.7z", SZ_ERROR_CRC, {L"1_first.txt"}},
      {L"damaged_header.7z", SZ_ERROR_ARCHIVE, {}},
      {L"damaged_notarchive.7z", SZ_ERROR_NO_ARCHIVE, {}},
      {L"damaged_empty.7z", SZ_ERROR_NO_ARCHIVE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qel::WideToUtf8(c.archive));
    Sandbox box;
    // Each kind of damage gives its own decoder code; only damaged_data.7z leaves a file, its
    // intact first one.
    EXPECT_EQ(ExtractArchive(c.archive, box.dest), c.code);
    EXPECT_EQ(Listing(box.dest), c.written);
    box.ExpectNothingOutside();
  }
}

// ---------------------------------------------------------------- unsafe names

std::vector<std::string> UnsafeNames() {
  std::string text = ReadFileBytes(qeltest::BuildPath(L"tests/extract/data/archives/unsafe_names.txt"));
  std::vector<std::string> names;
  size_t start = 0;
  // Splits at each \n. Text after the last \n is dropped, and the name at index i belongs to
  // unsafe_<i>.7z.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(text.substr(start, end - start));
  }
  return names;
}

TEST(Extract7z, RefusesNamesThatLeaveTheDestination) {
  const std::vector<std::string> names = UnsafeNames();
  ASSERT_GE(names.size(), 10u);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Sandbox box;
    std::vector<std::wstring> called;
    // Every unsafe archive gives kExtractUnsafeName, and the callback is called only for
    // 1_first.txt.
    EXPECT_EQ(ExtractArchive(L"unsafe_" + std::to_wstring(i) + L".7z", box.dest,
                             [&](const wchar_t* path) { called.push_back(path); }),
              qel::kExtractUnsafeName);
    // The entry before it stays; nothing of the refused entry or after it is written.
    EXPECT_EQ(Listing(box.dest), std::set<std::wstring>{L"1_first.txt"});
    EXPECT_EQ(called, std::vector<std::wstring>{box / L"1_first.txt"});
    box.ExpectNothingOutside();
  }
  Sandbox box;  // a folder entry named "../escdir"
  // A refused folder entry leaves dest empty.
  EXPECT_EQ(ExtractArchive(L"unsafe_dir.7z", box.dest), qel::kExtractUnsafeName);
  EXPECT_TRUE(Listing(box.dest).empty());
  box.ExpectNothingOutside();
}

TEST(Extract7z, NamesThatOnlyLookLikeDevicesAreExtracted) {
  std::string text = ReadFileBytes(qeltest::BuildPath(L"tests/extract/data/archives/device_lookalikes.txt"));
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(text.substr(start, end - start));
  }
  ASSERT_GE(names.size(), 5u);
  Sandbox box;
  // Each name listed in device_lookalikes.txt is extracted as an ordinary file whose text is the
  // name followed by CRLF.
  ASSERT_EQ(ExtractArchive(L"device_lookalikes.7z", box.dest), 0);
  for (const std::string& name : names) {
    std::wstring path = qel::Utf8ToWide(name);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    EXPECT_EQ(ReadFileBytes(box / path), name + "\r\n") << name;
  }
  box.ExpectNothingOutside();
}

// ---------------------------------------------------------------- create failures

TEST(Extract7z, AnOverlongPathFailsItsEntry) {
  struct Case {
    const char* name;
    bool withCallback;
    int answer;
    int result;
    bool afterWritten;
  } cases[] = {
      {"no callback", false, 0, qel::kExtractOutputFailed, false},
      {"skip", true, 1, 0, true},
      {"retry", true, 0, qel::kExtractOutputFailed, false},
      {"stop", true, 2, qel::kExtractOutputFailed, false},
  };
  // Callback answers: 0 retries, 1 skips the entry and goes on, 2 stops. A skip makes the whole
  // run return 0. Every other case, including a retry that fails again, ends with
  // kExtractOutputFailed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // Each callback call records the path and error code it was given.
    std::vector<std::pair<std::wstring, unsigned long>> calls;
    // An empty CreateErrorCallback stands for no callback.
    qel::CreateErrorCallback onError;
    if (c.withCallback) {
      onError = [&](const wchar_t* path, unsigned long error) {
        calls.emplace_back(path, error);
        return c.answer;
      };
    }
    EXPECT_EQ(ExtractArchive(L"long_path.7z", box.dest, {}, onError), c.result);
    // The entry before the long one is always written.
    EXPECT_TRUE(FileExists(box / L"1_before.txt"));
    EXPECT_EQ(FileExists(box / L"3_after.txt"), c.afterWritten);
    if (c.withCallback) {
      ASSERT_EQ(calls.size(), 1u);
      // The callback gets the full path, longer than MAX_PATH and starting with dest\2_LLLL,
      // together with ERROR_FILENAME_EXCED_RANGE, and is called once in each case.
      EXPECT_GT(calls[0].first.size(), static_cast<size_t>(MAX_PATH));
      EXPECT_EQ(calls[0].first.rfind(box.dest + L"\\2_LLLL", 0), 0u);
      EXPECT_EQ(calls[0].second, static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
    }
    box.ExpectNothingOutside();
  }
}

TEST(Extract7z, ALockedFileRetriedAfterItsReleaseIsWritten) {
  Sandbox box;
  ASSERT_TRUE(qeltest::WriteFileBytes(box / L"2_locked.txt", "old"));
  // The locker holds the old file so that opening it for writing fails with a sharing violation.
  qeltest::FileLocker locker(box / L"2_locked.txt");
  ASSERT_TRUE(locker.IsLocked());
  std::vector<unsigned long> codes;
  const int result = ExtractArchive(L"lockable.7z", box.dest, {}, [&](const wchar_t* path, unsigned long error) {
    EXPECT_EQ(path, box / L"2_locked.txt");
    codes.push_back(error);
    // Releasing the lock inside the callback and answering 0 makes the retry succeed, so the
    // callback runs only once.
    locker.Release();
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(codes, std::vector<unsigned long>{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(ReadFileBytes(box / L"2_locked.txt"), "new 2_locked.txt\r\n");
  // Entries after the retried one are written as usual.
  EXPECT_EQ(ReadFileBytes(box / L"3_last.txt"), "new 3_last.txt\r\n");
}

// ---------------------------------------------------------------- streaming

// The files of the streaming archives, as packed (names with "/").
std::vector<std::string> StreamNames() {
  const std::string text = ReadFileBytes(qeltest::BuildPath(L"tests/extract/data/stream_names.txt"));
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(text.substr(start, end - start));
  }
  return names;
}

// Turns a packed name into a Windows relative path: UTF-8 to wide, / to \.
std::wstring WindowsName(const std::string& name) {
  std::wstring wide = qel::Utf8ToWide(name);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  return wide;
}

std::string StreamSource(const std::string& name) {
  // The original file the streaming archives were packed from.
  return ReadFileBytes(qeltest::BuildPath(L"tests/extract/data/stream_src/" + WindowsName(name)));
}

// Every file of the streaming archives, byte for byte.
void ExpectStreamFiles(const Sandbox& box, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    EXPECT_TRUE(ReadFileBytes(box / WindowsName(name)) == StreamSource(name)) << name;
  }
}

int ThreadsOfThisProcess() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  // Returns -1 when no snapshot can be taken.
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of every process; only this process's threads are counted.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// One solid block each, packed with a 64 KiB dictionary: a 1.4 MB file several windows and
// hand-off pieces long, and 400 small files (empty to 70 KB) across both boundaries.
TEST(Extract7zStreaming, BlocksFarLargerThanTheirWindowComeOutWhole) {
  const std::vector<std::string> names = StreamNames();
  // names[0] is the large file; the other 400 are the small ones.
  ASSERT_EQ(names.size(), 401u);
  ASSERT_GT(StreamSource(names[0]).size(), 1'000'000u);
  for (const wchar_t* variant : {L"lzma2", L"lzma_bcj", L"lzma2_arm", L"bcj2", L"copy"}) {
    SCOPED_TRACE(qel::WideToUtf8(variant));
    Sandbox box;
    std::vector<std::wstring> called;
    ASSERT_EQ(ExtractArchive(std::wstring(L"stream_") + variant + L".7z", box.dest,
                             [&](const wchar_t* path) { called.push_back(path); }),
              0);
    ExpectStreamFiles(box, names);
    // The callback runs once per file, 401 times.
    ASSERT_EQ(called.size(), names.size());
    // The last reported path is the last name in the list.
    EXPECT_EQ(called.back(), box / WindowsName(names.back()));
    box.ExpectNothingOutside();
  }
}

// Bits flipped at random (seeded) in the packed data of each carried method: no crash, no hang,
// nothing outside the destination, and no file on disk that differs from the original, whatever the
// result; success only with every file intact.
TEST(Extract7zStreaming, DamagedPackedDataNeverPassesForGoodData) {
  Sandbox reference;
  ASSERT_EQ(ExtractArchive(L"method_copy.7z", reference.dest), 0);
  const std::vector<std::wstring> names = {L"code.bin", L"text.txt", L"noise.bin"};
  std::vector<std::string> originals;
  for (const std::wstring& name : names) originals.push_back(ReadFileBytes(reference / name));
  uint32_t seed = 20261213;
  auto random = [&seed] {
    // A seeded linear congruential generator, so every run damages the same bytes; the shift drops
    // the low 8 bits.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int failures = 0;
  for (const wchar_t* method : {L"copy", L"lzma", L"lzma2", L"bcj", L"bcj2", L"arm"}) {
    const std::string archive = ReadFileBytes(Archive(std::wstring(L"method_") + method + L".7z"));
    ASSERT_GT(archive.size(), 32u);
    uint64_t packed = 0;  // the packed streams lie between the 32-byte start header and the header
    // The 8 bytes at offset 12 of the start header give the length of the packed data that follows
    // byte 32.
    std::memcpy(&packed, archive.data() + 12, sizeof packed);
    ASSERT_GT(packed, 0u);
    ASSERT_LT(packed, archive.size());
    for (int round = 0; round < 24; ++round) {
      SCOPED_TRACE(qel::WideToUtf8(method) + " round " + std::to_string(round));
      std::string damaged = archive;
      const int flips = 1 + static_cast<int>(random() % 4);
      // 1 to 4 flips, each of one bit, at a byte in [32, 32 + packed).
      for (int i = 0; i < flips; ++i) damaged[32 + random() % packed] ^= static_cast<char>(1u << (random() % 8));
      Sandbox box;
      // ExtractBytes reads from memory, so the damaged copy needs no file.
      const int result = ExtractBytes(damaged, box.dest);
      if (result != 0) ++failures;
      for (size_t i = 0; i < names.size(); ++i) {
        // A file left on disk, and every file after a success, must equal its original byte for
        // byte.
        if (result == 0 || FileExists(box / names[i])) {
          EXPECT_TRUE(ReadFileBytes(box / names[i]) == originals[i]) << qel::WideToUtf8(names[i]) << " result " << result;
        }
      }
      box.ExpectNothingOutside();
    }
  }
  // 6 methods × 24 rounds give 144 damaged archives; more than 100 of them must be refused.
  EXPECT_GT(failures, 100);  // nearly every damaged archive is refused
}

// Bits flipped at random (seeded) in plainly stored headers, with both header checksums made to
// match again, so that the damaged tables reach the decoder: no crash, no hang, nothing outside the
// destination.
TEST(Extract7zStreaming, DamagedTablesNeverLeadOutsideOrHang) {
  uint32_t seed = 1213;
  auto random = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Fills the CRC table that CrcCalc uses below.
  CrcGenerateTable();
  for (const wchar_t* method : {L"lzma2", L"bcj", L"bcj2"}) {
    // These archives keep their headers unpacked, so flipped header bits reach the table parsing
    // directly.
    const std::string archive = ReadFileBytes(Archive(std::wstring(L"plainheader_") + method + L".7z"));
    ASSERT_GT(archive.size(), 32u);
    uint64_t offset = 0, size = 0;
    std::memcpy(&offset, archive.data() + 12, sizeof offset);
    std::memcpy(&size, archive.data() + 20, sizeof size);
    // The offset at byte 12 and the size at byte 20 place the header right after the packed data,
    // at the end of the file.
    ASSERT_EQ(32 + offset + size, archive.size());
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE(qel::WideToUtf8(method) + " round " + std::to_string(round));
      std::string damaged = archive;
      const int flips = 1 + static_cast<int>(random() % 3);
      for (int i = 0; i < flips; ++i) {
        // Flips land only in the header bytes.
        damaged[32 + offset + random() % size] ^= static_cast<char>(1u << (random() % 8));
      }
      const UInt32 headerCrc = CrcCalc(damaged.data() + 32 + offset, static_cast<size_t>(size));
      // The header's CRC at byte 28 is recomputed first, then the start header's CRC at byte 8
      // over bytes 12 to 31, since that range includes the first CRC.
      std::memcpy(&damaged[28], &headerCrc, 4);
      const UInt32 startCrc = CrcCalc(damaged.data() + 12, 20);
      std::memcpy(&damaged[8], &startCrc, 4);
      Sandbox box;
      // The result is not checked, only that the call returns and nothing escapes.
      ExtractBytes(damaged, box.dest);
      box.ExpectNothingOutside();
    }
  }
}

TEST(Extract7zStreaming, ReadsEachPackStreamFromAFile) {
  Sandbox box;
  // Extract7zFromFile opens the archive itself instead of taking a stream.
  ASSERT_EQ(qel::Extract7zFromFile(Archive(L"stream_bcj2.7z").c_str(), box.dest.c_str(), {}, {}), 0);
  ExpectStreamFiles(box, StreamNames());
  Sandbox missing;
  // A missing archive file gives kExtractErrorRead.
  EXPECT_EQ(qel::Extract7zFromFile((missing.dest + L"\\none.7z").c_str(), missing.dest.c_str(), {}, {}),
            qel::kExtractErrorRead);
}

TEST(Extract7zStreaming, AChecksumErrorInTheMiddleRemovesOnlyTheDamagedFile) {
  Sandbox box;
  std::vector<std::wstring> called;
  EXPECT_EQ(ExtractArchive(L"crc_middle.7z", box.dest, [&](const wchar_t* path) { called.push_back(path); }),
            SZ_ERROR_CRC);
  // The file whose checksum fails is removed and never reported; the one before it stays.
  EXPECT_EQ(Listing(box.dest), std::set<std::wstring>{L"1_first.txt"});
  EXPECT_EQ(ReadFileBytes(box / L"1_first.txt"), "first\r\n");
  EXPECT_EQ(called, std::vector<std::wstring>{box / L"1_first.txt"});
}

// An older file at "many\<folder>\<name>" below the destination, held by another process.
std::unique_ptr<qeltest::FileLocker> HoldStreamFile(const Sandbox& box, const std::wstring& folder,
                                                    const std::wstring& name) {
  CreateDirectoryW((box / L"many").c_str(), nullptr);
  CreateDirectoryW((box / (L"many\\" + folder)).c_str(), nullptr);
  const std::wstring path = box / (L"many\\" + folder + L"\\" + name);
  // Returns nullptr when the file cannot be written or the lock is not held.
  if (!qeltest::WriteFileBytes(path, "old")) return nullptr;
  auto locker = std::make_unique<qeltest::FileLocker>(path);
  return locker->IsLocked() ? std::move(locker) : nullptr;
}

TEST(Extract7zStreaming, ACreateErrorCallbackCanTakeItsTimeWhileTheDecoderWaits) {
  const std::vector<std::string> names = StreamNames();
  Sandbox box;
  // f007.dat in folder 0 is held, so creating it fails early in the run.
  const std::wstring held = box / L"many\\0\\f007.dat";
  const auto locker = HoldStreamFile(box, L"0", L"f007.dat");
  ASSERT_TRUE(locker);
  int calls = 0;
  const int result = ExtractArchive(L"stream_lzma2.7z", box.dest, {}, [&](const wchar_t* path, unsigned long) {
    EXPECT_EQ(path, held);
    ++calls;
    Sleep(300);  // the decoder runs ahead until its queue is full, then waits
    // Released before answering 0, so the single retry succeeds.
    locker->Release();
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(calls, 1);
  ExpectStreamFiles(box, names);
}

TEST(Extract7zStreaming, StoppingInTheMiddleLeavesNoThreadBehind) {
  // Counted before any extraction in this test. Each stop below must leave the count unchanged,
  // whether it comes from a create error, a checksum error or a callback that throws.
  const int before = ThreadsOfThisProcess();
  ASSERT_GT(before, 0);
  {
    Sandbox box;
    // f250.dat is held and the callback always answers 2, which stops extraction there.
    const auto locker = HoldStreamFile(box, L"2", L"f250.dat");
    ASSERT_TRUE(locker);
    EXPECT_EQ(ExtractArchive(L"stream_bcj2.7z", box.dest, {}, [](const wchar_t*, unsigned long) { return 2; }),
              qel::kExtractOutputFailed);
    // The file before the held one is written; the last file is not.
    EXPECT_TRUE(FileExists(box / L"many\\2\\f249.dat"));
    EXPECT_FALSE(FileExists(box / L"many\\3\\f399.dat"));
    locker->Release();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
  {
    Sandbox box;
    EXPECT_EQ(ExtractArchive(L"crc_middle.7z", box.dest), SZ_ERROR_CRC);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
  {
    Sandbox box;  // stopped by the per-file callback's caller: the first file's callback throws
    // A throw from the per-file callback ends extraction with SZ_ERROR_FAIL.
    EXPECT_EQ(ExtractArchive(L"stream_lzma2.7z", box.dest, [](const wchar_t*) { throw 1; }), SZ_ERROR_FAIL);
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
}

}  // namespace
