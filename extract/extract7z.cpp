// Unpacking 7z archives: a decoding thread streams each folder (solid block) while this thread
// writes the files.
#include "extract/extract7z.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

#include "7z.h"
#include "7zCrc.h"
#include "base/scoped.h"
#include "base/trace.h"
#include "extract/decodeworker.h"
#include "extract/folderdecoder.h"

namespace qel {

// ---------------------------------------------------------------- streams

MemInStream::MemInStream(const void* data, uint32_t size) : data_(static_cast<const Byte*>(data)), size_(size) {
  vt_.Read = &MemInStream::Read;
  vt_.Seek = &MemInStream::Seek;
}

SRes MemInStream::Read(ISeekInStreamPtr stream, void* buffer, size_t* size) {
  // vt_ is the first member of a standard-layout class.
  auto* self = reinterpret_cast<MemInStream*>(const_cast<ISeekInStream*>(stream));
  const size_t left = self->position_ < self->size_ ? self->size_ - self->position_ : 0;
  const size_t count = *size < left ? *size : left;
  if (count) std::memcpy(buffer, self->data_ + self->position_, count);
  self->position_ += static_cast<uint32_t>(count);
  *size = count;
  return SZ_OK;
}

SRes MemInStream::Seek(ISeekInStreamPtr stream, Int64* offset, ESzSeek origin) {
  auto* self = reinterpret_cast<MemInStream*>(const_cast<ISeekInStream*>(stream));
  Int64 base;
  switch (origin) {
    case SZ_SEEK_SET: base = 0; break;
    case SZ_SEEK_CUR: base = self->position_; break;
    case SZ_SEEK_END: base = self->size_; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  // An offset beyond 32 bits never names a position; refusing it first keeps the sum from overflowing.
  if (*offset < -static_cast<Int64>(0xFFFFFFFFu) || *offset > static_cast<Int64>(0xFFFFFFFFu)) {
    return ERROR_INVALID_PARAMETER;
  }
  const Int64 target = base + *offset;
  if (target < 0 || target > static_cast<Int64>(0xFFFFFFFFu)) return ERROR_INVALID_PARAMETER;
  self->position_ = static_cast<uint32_t>(target);
  *offset = target;
  return SZ_OK;
}


void RestorePayloadSignature(void* resourceBytes, unsigned long size) {
  Byte* p = static_cast<Byte*>(resourceBytes);
  if (!p || size < 2 || p[0] != 'z' || p[1] != '7') return;
  const Byte first = p[0];
  // Each byte's page is made writable on its own and given its protection back at once.
  for (int i = 0; i < 2; ++i) {
    DWORD previous = 0;
    if (!VirtualProtect(p + i, 1, PAGE_READWRITE, &previous)) {
      TraceFailure(L"VirtualProtect failed.");
      return;
    }
    p[i] = i == 0 ? p[1] : first;
    DWORD ignored = 0;
    VirtualProtect(p + i, 1, previous, &ignored);
  }
}

const MemInStream* MemInStream::Of(ISeekInStreamPtr stream) {
  if (!stream || stream->Read != &MemInStream::Read) return nullptr;
  return reinterpret_cast<const MemInStream*>(stream);
}

FileInStream::FileInStream(HANDLE file) : file_(file) {
  vt_.Read = &FileInStream::Read;
  vt_.Seek = &FileInStream::Seek;
}

SRes FileInStream::Read(ISeekInStreamPtr stream, void* buffer, size_t* size) {
  auto* self = reinterpret_cast<const FileInStream*>(stream);
  const DWORD wanted = *size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(*size);
  DWORD done = 0;
  if (!ReadFile(self->file_, buffer, wanted, &done, nullptr)) {
    *size = 0;
    TraceFailure(L"ReadFile failed.");
    return SZ_ERROR_READ;
  }
  *size = done;
  return SZ_OK;
}

SRes FileInStream::Seek(ISeekInStreamPtr stream, Int64* offset, ESzSeek origin) {
  auto* self = reinterpret_cast<const FileInStream*>(stream);
  DWORD method;
  switch (origin) {
    case SZ_SEEK_SET: method = FILE_BEGIN; break;
    case SZ_SEEK_CUR: method = FILE_CURRENT; break;
    case SZ_SEEK_END: method = FILE_END; break;
    default: return ERROR_INVALID_PARAMETER;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = *offset;
  LARGE_INTEGER position;
  if (!SetFilePointerEx(self->file_, distance, &position, method)) {
    TraceFailure(L"SetFilePointerEx failed.");
    return SZ_ERROR_READ;
  }
  *offset = position.QuadPart;
  return SZ_OK;
}

const wchar_t* Extract7zResultName(int result) {
  switch (result) {
    case SZ_OK: return L"SZ_OK";
    case SZ_ERROR_DATA: return L"SZ_ERROR_DATA";
    case SZ_ERROR_MEM: return L"SZ_ERROR_MEM";
    case SZ_ERROR_CRC: return L"SZ_ERROR_CRC";
    case SZ_ERROR_UNSUPPORTED: return L"SZ_ERROR_UNSUPPORTED";
    case SZ_ERROR_PARAM: return L"SZ_ERROR_PARAM";
    case SZ_ERROR_INPUT_EOF: return L"SZ_ERROR_INPUT_EOF";
    case SZ_ERROR_OUTPUT_EOF: return L"SZ_ERROR_OUTPUT_EOF";
    case SZ_ERROR_READ: return L"SZ_ERROR_READ";
    case SZ_ERROR_WRITE: return L"SZ_ERROR_WRITE";
    case SZ_ERROR_PROGRESS: return L"SZ_ERROR_PROGRESS";
    case SZ_ERROR_FAIL: return L"SZ_ERROR_FAIL";
    case SZ_ERROR_THREAD: return L"SZ_ERROR_THREAD";
    case SZ_ERROR_ARCHIVE: return L"SZ_ERROR_ARCHIVE";
    case SZ_ERROR_NO_ARCHIVE: return L"SZ_ERROR_NO_ARCHIVE";
    default: return L"unknown";
  }
}

static_assert(kExtractErrorData == SZ_ERROR_DATA && kExtractNoMemory == SZ_ERROR_MEM && kExtractErrorCrc == SZ_ERROR_CRC &&
                  kExtractErrorUnsupported == SZ_ERROR_UNSUPPORTED && kExtractErrorParam == SZ_ERROR_PARAM &&
                  kExtractErrorInputEof == SZ_ERROR_INPUT_EOF && kExtractErrorOutputEof == SZ_ERROR_OUTPUT_EOF &&
                  kExtractErrorRead == SZ_ERROR_READ && kExtractErrorWrite == SZ_ERROR_WRITE &&
                  kExtractErrorProgress == SZ_ERROR_PROGRESS && kExtractOutputFailed == SZ_ERROR_FAIL &&
                  kExtractErrorThread == SZ_ERROR_THREAD && kExtractErrorArchive == SZ_ERROR_ARCHIVE &&
                  kExtractErrorNoArchive == SZ_ERROR_NO_ARCHIVE,
              "result codes are the decoder's own");

// ---------------------------------------------------------------- Extract7z

namespace {

constexpr size_t kLookBufferSize = size_t{1} << 18;
// CreateDirectoryW refuses paths that leave no room for an 8.3 file name.
constexpr size_t kMaxDirectoryPath = MAX_PATH - 12;

// The path buffer: destination, "\", entry name. Grows when a longer name comes.
void FreeUnits(wchar_t* units) { std::free(units); }

class PathBuffer {
 public:
  bool Reserve(size_t units) {
    if (units <= capacity_) return true;
    auto* grown = static_cast<wchar_t*>(std::realloc(data_.get(), units * sizeof(wchar_t)));
    if (!grown) return false;
    data_.release();  // realloc has taken it over
    data_.reset(grown);
    capacity_ = units;
    return true;
  }
  wchar_t* Data() { return data_.get(); }

 private:
  UniqueWith<wchar_t*, &FreeUnits> data_;
  size_t capacity_ = 0;
};

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool EqualsNoCase(const wchar_t* text, size_t length, const wchar_t* word) {
  const size_t wordLength = std::wcslen(word);
  if (length != wordLength) return false;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = text[i];
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != word[i]) return false;
  }
  return true;
}

// A name the platform maps to a device whatever folder it is in and whatever its letter case:
// the device part ends at the first "." or ":" and loses its trailing spaces ("CON", "nul.txt",
// "COM1 ", "AUX:", "COM1 :x"). COM and LPT take the digits 1 to 9 and the superscripts 1 to 3.
bool IsDeviceName(const wchar_t* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != L'.' && component[base] != L':') ++base;
  while (base > 0 && component[base - 1] == L' ') --base;
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
  for (const wchar_t* device : kDevices) {
    if (EqualsNoCase(component, base, device)) return true;
  }
  if (base == 4 && (EqualsNoCase(component, 3, L"COM") || EqualsNoCase(component, 3, L"LPT"))) {
    const wchar_t digit = component[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
  }
  return false;
}

// Refuses names that would put the entry anywhere but in a plain file below the destination: an
// absolute or UNC name, a ":" anywhere (a drive prefix, an alternate data stream, a device suffix),
// a component of dots that the platform reads as the parent folder ("..", "...", ".. "), or a
// device name.
bool IsSafeEntryName(const wchar_t* name) {
  if (IsSeparator(name[0])) return false;
  if (std::wcschr(name, L':')) return false;
  const wchar_t* component = name;
  for (const wchar_t* p = name;; ++p) {
    if (*p == L'\0' || IsSeparator(*p)) {
      const size_t length = static_cast<size_t>(p - component);
      size_t dots = 0;
      bool onlyDotsAndSpaces = length > 0;
      for (size_t i = 0; i < length; ++i) {
        if (component[i] == L'.') ++dots;
        else if (component[i] != L' ') onlyDotsAndSpaces = false;
      }
      if (onlyDotsAndSpaces && dots >= 2) return false;
      if (IsDeviceName(component, length)) return false;
      if (*p == L'\0') break;
      component = p + 1;
    }
  }
  return true;
}

// The writer's view of the decoded bytes: pieces in folder order, positioned at a file's data.
class DecodedReader {
 public:
  explicit DecodedReader(DecodeWorker& worker) : worker_(worker) {}
  ~DecodedReader() { worker_.Release(piece_); }
  DecodedReader(const DecodedReader&) = delete;
  DecodedReader& operator=(const DecodedReader&) = delete;

  // Goes to byte `offset` of folder `folder` (later than any earlier position), waiting for the
  // worker; earlier folders' end checks are taken on the way.
  SRes SeekTo(UInt32 folder, UInt64 offset) {
    for (;;) {
      if (!have_) {
        if (!worker_.Next(&piece_)) return SZ_ERROR_FAIL;
        have_ = true;
      }
      if (piece_.kind == DecodedPiece::kFailed) return piece_.result;
      if (piece_.folder > folder) return SZ_ERROR_FAIL;
      if (piece_.kind == DecodedPiece::kFolderEnd) {
        if (piece_.folder == folder) return SZ_ERROR_FAIL;  // the file lies beyond its folder's end
        Drop();
        continue;
      }
      if (piece_.folder < folder || piece_.offset + piece_.size <= offset) {
        Drop();
        continue;
      }
      if (piece_.offset > offset) return SZ_ERROR_FAIL;
      position_ = static_cast<size_t>(offset - piece_.offset);
      folder_ = folder;
      return SZ_OK;
    }
  }

  // The next decoded bytes of the current folder, at most `limit`.
  SRes Read(const Byte** data, size_t* size, UInt64 limit) {
    if (!have_ || position_ == piece_.size) {
      const UInt64 next = have_ ? piece_.offset + piece_.size : 0;
      if (have_) Drop();
      const SRes res = SeekTo(folder_, next);
      if (res != SZ_OK) return res;
    }
    size_t count = piece_.size - position_;
    if (count > limit) count = static_cast<size_t>(limit);
    *data = piece_.data + position_;
    *size = count;
    position_ += count;
    return SZ_OK;
  }

  // After the last entry: the end checks of every folder still on its way.
  SRes Drain() {
    for (;;) {
      if (!have_) {
        if (!worker_.Next(&piece_)) return SZ_OK;
        have_ = true;
      }
      if (piece_.kind == DecodedPiece::kFailed) return piece_.result;
      Drop();
    }
  }

 private:
  void Drop() {
    worker_.Release(piece_);
    piece_ = DecodedPiece();
    have_ = false;
  }

  DecodeWorker& worker_;
  DecodedPiece piece_;
  bool have_ = false;
  size_t position_ = 0;
  UInt32 folder_ = 0;
};

class Extraction {
 public:
  Extraction(ISeekInStreamPtr stream, const wchar_t* destination, const ExtractFileCallback& onFile,
             const CreateErrorCallback& onCreateError)
      : stream_(stream), destination_(destination), onFile_(onFile), onCreateError_(onCreateError) {
    LookToRead2_CreateVTable(&look_, False);
    look_.realStream = stream;
    look_.buf = nullptr;
    look_.bufSize = 0;
    LookToRead2_INIT(&look_);
    SzArEx_Init(&db_);
  }
  ~Extraction() {
    reader_.reset();  // gives its piece back to the worker
    worker_.reset();  // the thread reads db_: it ends first
    SzArEx_Free(&db_, &kHeapAlloc);
    ISzAlloc_Free(&kHeapAlloc, look_.buf);
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  int Run();

 private:
  int ExtractEntry(UInt32 index);
  int WriteFileEntry(UInt32 index, wchar_t* path, size_t pathLength);
  int CreateOutputFile(const wchar_t* path, size_t pathLength, UniqueHandle& file, bool& skipped);
  int CopyData(UInt32 index, HANDLE file, UInt64 size);
  int FinishFile(UInt32 index, UniqueHandle& file, const wchar_t* path);

  ISeekInStreamPtr stream_;
  const wchar_t* destination_;
  size_t destinationLength_ = 0;
  const ExtractFileCallback& onFile_;
  const CreateErrorCallback& onCreateError_;
  CLookToRead2 look_;
  CSzArEx db_;
  std::unique_ptr<DecodeWorker> worker_;
  std::unique_ptr<DecodedReader> reader_;
  PathBuffer path_;
  DWORD keptAttributes_ = 0;  // attributes to give a replaced read-only file that kept its own
  // The folder of the previous file entry, all of whose folders exist: entries of one folder follow
  // each other, and asking the system again for each of them costs a round trip per level.
  PathBuffer knownFolder_;
  size_t knownFolderLength_ = 0;
};

int Extraction::Run() {
  look_.buf = static_cast<Byte*>(ISzAlloc_Alloc(&kHeapAlloc, kLookBufferSize));
  if (!look_.buf) return kExtractNoMemory;
  look_.bufSize = kLookBufferSize;
  CrcGenerateTable();
  const SRes opened = SzArEx_Open(&db_, &look_.vt, &kHeapAlloc, &kHeapAlloc);
  if (opened != SZ_OK) return opened;

  // The folders that hold file data, decoded in order on the worker.
  std::vector<bool> needed(db_.db.NumFolders, false);
  for (UInt32 i = 0; i < db_.NumFiles; ++i) {
    const UInt32 folder = db_.FileToFolder[i];
    if (folder < db_.db.NumFolders && !SzArEx_IsDir(&db_, i) && SzArEx_GetFileSize(&db_, i) > 0) needed[folder] = true;
  }
  ArchiveInput input;
  if (const MemInStream* memory = MemInStream::Of(stream_)) {
    input.memory = memory->Data();
    input.memorySize = memory->Size();
  } else {
    input.stream = stream_;
  }
  worker_.reset(new DecodeWorker(&db_, input));
  const SRes started = worker_->Start(std::move(needed));
  if (started != SZ_OK) return started;
  reader_.reset(new DecodedReader(*worker_));

  destinationLength_ = std::wcslen(destination_);
  for (UInt32 i = 0; i < db_.NumFiles; ++i) {
    const int res = ExtractEntry(i);
    if (res != kExtractOk) return res;
  }
  return reader_->Drain();
}

int Extraction::ExtractEntry(UInt32 index) {
  // 1. The full path: destination, "\", entry name.
  const size_t nameUnits = SzArEx_GetFileNameUtf16(&db_, index, nullptr);  // terminator included
  if (nameUnits == 0 || nameUnits > (size_t{1} << 20)) return SZ_ERROR_ARCHIVE;
  if (!path_.Reserve(destinationLength_ + 1 + nameUnits)) return kExtractNoMemory;
  wchar_t* path = path_.Data();
  std::wmemcpy(path, destination_, destinationLength_);
  path[destinationLength_] = L'\\';
  wchar_t* name = path + destinationLength_ + 1;
  static_assert(sizeof(wchar_t) == sizeof(UInt16), "UTF-16 names");
  SzArEx_GetFileNameUtf16(&db_, index, reinterpret_cast<UInt16*>(name));
  name[nameUnits - 1] = L'\0';
  const size_t pathLength = destinationLength_ + nameUnits;  // without the terminator
  if (!IsSafeEntryName(name)) {
    TraceLine(L"Fun:%s, Description:%s unsafe entry name refused!\r\n", L"Extract7z", name);
    return kExtractUnsafeName;
  }

  // 2. A file's data: wait until its first bytes are decoded (or the decoder failed), before
  // anything of the entry is created.
  const bool isDirectory = SzArEx_IsDir(&db_, index);
  const UInt64 size = isDirectory ? 0 : SzArEx_GetFileSize(&db_, index);
  if (!isDirectory && size > 0) {
    const UInt32 folder = db_.FileToFolder[index];
    if (folder >= db_.db.NumFolders) return SZ_ERROR_ARCHIVE;
    const UInt64 offset = db_.UnpackPositions[index] - db_.UnpackPositions[db_.FolderToFile[folder]];
    const UInt64 folderSize = SzAr_GetFolderUnpackSize(&db_.db, folder);
    if (offset > folderSize || size > folderSize - offset) return SZ_ERROR_FAIL;
    const SRes res = reader_->SeekTo(folder, offset);
    if (res != SZ_OK) return res;
  }

  // 3. Folders along the name (results ignored: an existing folder is no error). Folders known to
  // exist from the previous entry are not created again.
  const wchar_t* known = knownFolder_.Data();
  size_t common = 0;
  while (common < knownFolderLength_ && path[common] != L'\0' &&
         (path[common] == known[common] || (path[common] == L'/' && known[common] == L'\\'))) {
    ++common;
  }
  wchar_t* lastSeparator = nullptr;
  bool allExist = true;
  for (wchar_t* p = name; *p; ++p) {
    if (*p != L'/') continue;
    const size_t length = static_cast<size_t>(p - path);
    const bool exists = length <= common && (length == knownFolderLength_ || known[length] == L'\\');
    *p = L'\0';
    if (!exists) {
      if (length >= kMaxDirectoryPath) {
        allExist = false;
      } else if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        allExist = false;
      }
    }
    *p = L'\\';
    lastSeparator = p;
  }
  if (lastSeparator && allExist && !isDirectory) {
    const size_t length = static_cast<size_t>(lastSeparator - path);
    if (length < kMaxDirectoryPath && knownFolder_.Reserve(length + 1)) {
      std::wmemcpy(knownFolder_.Data(), path, length);
      knownFolder_.Data()[length] = L'\0';
      knownFolderLength_ = length;
    }
  }

  // 4. A folder entry.
  if (isDirectory) {
    if (pathLength < kMaxDirectoryPath) CreateDirectoryW(path, nullptr);
    return kExtractOk;
  }
  return WriteFileEntry(index, path, pathLength);
}

int Extraction::CreateOutputFile(const wchar_t* path, size_t pathLength, UniqueHandle& file, bool& skipped) {
  skipped = false;
  keptAttributes_ = 0;
  auto create = [&]() -> DWORD {
    if (pathLength >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;  // never handed to the system
    file.reset(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    if (file) {
      // Where the system lets a read-only file be replaced in place (Wine for an administrator),
      // it keeps the old attributes: the file loses the read-only bit when it is finished.
      FILE_BASIC_INFO info;
      if (GetLastError() == ERROR_ALREADY_EXISTS &&
          GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof(info)) &&
          (info.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        keptAttributes_ = info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (keptAttributes_ == 0) keptAttributes_ = FILE_ATTRIBUTE_NORMAL;
      }
      return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return error;
    // An existing read-only file loses that one bit so that it can be replaced.
    const DWORD existing = GetFileAttributesW(path);
    if (existing == INVALID_FILE_ATTRIBUTES || (existing & FILE_ATTRIBUTE_DIRECTORY) ||
        !(existing & FILE_ATTRIBUTE_READONLY)) {
      return error;
    }
    if (!SetFileAttributesW(path, existing & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      TraceFailure(L"SetFileAttributesW failed.");
      return error;
    }
    file.reset(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
  };
  DWORD error = create();
  if (error == ERROR_SUCCESS) return kExtractOk;
  SetLastError(error);
  TraceLine(L"Fun:%s, Description:create %s failed!\r\n", L"Extract7z", path);
  TraceFailure(L"CreateFileW failed.");
  if (!onCreateError_) return kExtractOutputFailed;
  const int answer = onCreateError_(path, error);
  if (answer == 1) {
    skipped = true;
    return kExtractOk;
  }
  if (answer != 0) return kExtractOutputFailed;
  error = create();
  if (error == ERROR_SUCCESS) return kExtractOk;
  SetLastError(error);
  TraceFailure(L"CreateFileW failed again.");
  return kExtractOutputFailed;
}

// Writes the entry's decoded bytes as they come and checks its stored checksum.
int Extraction::CopyData(UInt32 index, HANDLE file, UInt64 size) {
  UInt32 crc = CRC_INIT_VAL;
  UInt64 left = size;
  while (left > 0) {
    const Byte* data;
    size_t count;
    const SRes res = reader_->Read(&data, &count, left);
    if (res != SZ_OK) return res;
    crc = CrcUpdate(crc, data, count);
    left -= count;
    while (count > 0) {
      DWORD done = 0;
      if (!WriteFile(file, data, static_cast<DWORD>(count), &done, nullptr) || done == 0) {
        TraceFailure(L"WriteFile failed.");
        return kExtractOutputFailed;
      }
      data += done;
      count -= done;
    }
  }
  if (SzBitWithVals_Check(&db_.CRCs, index) && CRC_GET_DIGEST(crc) != db_.CRCs.Vals[index]) return SZ_ERROR_CRC;
  return kExtractOk;
}

// The stored last-write time and attributes through the open handle (creation and access times
// stay as the system set them); where that is refused, the path-based calls as before.
int Extraction::FinishFile(UInt32 index, UniqueHandle& file, const wchar_t* path) {
  FILE_BASIC_INFO info = {};
  const bool hasTime = SzBitWithVals_Check(&db_.MTime, index);
  if (hasTime) {
    info.LastWriteTime.LowPart = db_.MTime.Vals[index].Low;
    info.LastWriteTime.HighPart = static_cast<LONG>(db_.MTime.Vals[index].High);
  }
  // A file just created, or replaced, has exactly FILE_ATTRIBUTE_ARCHIVE: applying that again
  // changes nothing.
  DWORD attributes = 0;
  if (SzBitWithVals_Check(&db_.Attribs, index)) {
    attributes = ExtractedFileAttributes(db_.Attribs.Vals[index]);
    if (attributes == FILE_ATTRIBUTE_ARCHIVE) attributes = 0;
  }
  if (attributes == 0) attributes = keptAttributes_;
  info.FileAttributes = attributes;
  bool applied = !hasTime && attributes == 0;
  if (!applied) applied = SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof(info)) != FALSE;
  if (!applied && hasTime) {
    FILETIME lastWrite;
    lastWrite.dwLowDateTime = db_.MTime.Vals[index].Low;
    lastWrite.dwHighDateTime = db_.MTime.Vals[index].High;
    if (!SetFileTime(file.get(), nullptr, nullptr, &lastWrite)) TraceFailure(L"SetFileTime failed.");
  }
  if (!CloseHandle(file.release())) {
    TraceFailure(L"CloseHandle failed.");
    if (GetLastError() != ERROR_SUCCESS) return kExtractOutputFailed;
  }
  if (!applied && attributes != 0) SetFileAttributesW(path, attributes);  // result ignored
  return kExtractOk;
}

int Extraction::WriteFileEntry(UInt32 index, wchar_t* path, size_t pathLength) {
  // Create, with the create-error callback.
  UniqueHandle file;
  bool skipped = false;
  const int created = CreateOutputFile(path, pathLength, file, skipped);
  if (created != kExtractOk || skipped) return created;

  // The data, checked against the stored checksum. A file whose bytes turn out damaged is removed.
  const int copied = CopyData(index, file.get(), SzArEx_GetFileSize(&db_, index));
  if (copied != kExtractOk) {
    if (copied != kExtractOutputFailed) {
      file.reset();
      if (!DeleteFileW(path)) TraceFailure(L"DeleteFileW failed.");
    }
    return copied;
  }

  // Time and attributes, then close.
  const int finished = FinishFile(index, file, path);
  if (finished != kExtractOk) return finished;

  // The per-file callback.
  if (onFile_) onFile_(path);
  return kExtractOk;
}

}  // namespace

DWORD ExtractedFileAttributes(UInt32 stored) {
  DWORD attributes = stored;
  if ((attributes & 0x8000u) && (attributes >> 16) != 0) attributes &= 0x7FFFu;  // the upper half is a Unix mode
  attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  return attributes;
}

int Extract7z(ISeekInStreamPtr stream, const wchar_t* destination, const ExtractFileCallback& onFile,
              const CreateErrorCallback& onCreateError) {
  try {
    Extraction extraction(stream, destination, onFile, onCreateError);
    return extraction.Run();
  } catch (const std::bad_alloc&) {
    return kExtractNoMemory;
  } catch (...) {
    return SZ_ERROR_FAIL;
  }
}

int Extract7zFromMemory(const void* data, size_t size, const wchar_t* destination, const ExtractFileCallback& onFile,
                        const CreateErrorCallback& onCreateError) {
  if (size > 0xFFFFFFFFu) return kExtractErrorUnsupported;
  MemInStream stream(data, static_cast<uint32_t>(size));
  return Extract7z(stream.Stream(), destination, onFile, onCreateError);
}

int Extract7zFromFile(const wchar_t* archivePath, const wchar_t* destination, const ExtractFileCallback& onFile,
                      const CreateErrorCallback& onCreateError) {
  UniqueHandle file(CreateFileW(archivePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    TraceFailure(L"CreateFileW failed.");
    return kExtractErrorRead;
  }
  FileInStream stream(file.get());
  return Extract7z(stream.Stream(), destination, onFile, onCreateError);
}

}  // namespace qel
