// Unpacking 7z archives.
#include "extract/extract7z.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "7z.h"
#include "7zCrc.h"
#include "base/scoped.h"
#include "base/trace.h"

namespace qel {

// ---------------------------------------------------------------- MemInStream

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

// ---------------------------------------------------------------- signature

void RestorePayloadSignature(void* resourceBytes, DWORD size) {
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

// ---------------------------------------------------------------- Extract7z

namespace {

constexpr size_t kLookBufferSize = size_t{1} << 18;
// CreateDirectoryW refuses paths that leave no room for an 8.3 file name.
constexpr size_t kMaxDirectoryPath = MAX_PATH - 12;

void* HeapAllocBytes(ISzAllocPtr, size_t size) { return size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr; }
void HeapFreeBytes(ISzAllocPtr, void* address) {
  if (address) HeapFree(GetProcessHeap(), 0, address);
}
const ISzAlloc kHeapAlloc = {&HeapAllocBytes, &HeapFreeBytes};

// The path buffer: destination, "\", entry name. Grows when a longer name comes.
class PathBuffer {
 public:
  ~PathBuffer() { std::free(data_); }
  bool Reserve(size_t units) {
    if (units <= capacity_) return true;
    auto* grown = static_cast<wchar_t*>(std::realloc(data_, units * sizeof(wchar_t)));
    if (!grown) return false;
    data_ = grown;
    capacity_ = units;
    return true;
  }
  wchar_t* Data() { return data_; }

 private:
  wchar_t* data_ = nullptr;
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

// The decoders this installer carries; an archive that needs any other gets SZ_ERROR_UNSUPPORTED.
SRes CheckFolderMethods(const CSzAr* archive, UInt32 folderIndex) {
  CSzData coders;
  coders.Data = archive->CodersData + archive->FoCodersOffsets[folderIndex];
  coders.Size = archive->FoCodersOffsets[folderIndex + 1] - archive->FoCodersOffsets[folderIndex];
  CSzFolder folder;
  const SRes res = SzGetNextFolderItem(&folder, &coders);
  if (res != SZ_OK) return res;
  for (UInt32 i = 0; i < folder.NumCoders; ++i) {
    switch (folder.Coders[i].MethodID) {
      case 0x00:       // copy
      case 0x21:       // LZMA2
      case 0x030101:   // LZMA
      case 0x03030103: // BCJ (x86)
      case 0x0303011B: // BCJ2
      case 0x03030501: // ARM
        break;
      default:
        return SZ_ERROR_UNSUPPORTED;
    }
  }
  return SZ_OK;
}

class Extraction {
 public:
  Extraction(ISeekInStreamPtr stream, const wchar_t* destination, const ExtractFileCallback& onFile,
             const CreateErrorCallback& onCreateError)
      : destination_(destination), onFile_(onFile), onCreateError_(onCreateError) {
    LookToRead2_CreateVTable(&look_, False);
    look_.realStream = stream;
    look_.buf = nullptr;
    look_.bufSize = 0;
    LookToRead2_INIT(&look_);
    SzArEx_Init(&db_);
  }
  ~Extraction() {
    HeapFreeBytes(&kHeapAlloc, block_);
    SzArEx_Free(&db_, &kHeapAlloc);
    HeapFreeBytes(&kHeapAlloc, look_.buf);
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;

  int Run();

 private:
  int ExtractEntry(UInt32 index);
  int WriteFileEntry(UInt32 index, wchar_t* path, size_t pathLength, const Byte* data, size_t size);
  int CreateOutputFile(const wchar_t* path, size_t pathLength, UniqueHandle& file, bool& skipped);

  const wchar_t* destination_;
  size_t destinationLength_ = 0;
  const ExtractFileCallback& onFile_;
  const CreateErrorCallback& onCreateError_;
  CLookToRead2 look_;
  CSzArEx db_;
  PathBuffer path_;
  // The folder of the previous file entry, all of whose folders exist: entries of one folder follow
  // each other, and asking the system again for each of them costs a round trip per level.
  PathBuffer knownFolder_;
  size_t knownFolderLength_ = 0;
  UInt32 blockIndex_ = 0xFFFFFFFFu;
  Byte* block_ = nullptr;
  size_t blockSize_ = 0;
  UInt32 checkedFolder_ = 0xFFFFFFFFu;
};

int Extraction::Run() {
  look_.buf = static_cast<Byte*>(HeapAllocBytes(&kHeapAlloc, kLookBufferSize));
  if (!look_.buf) return kExtractNoMemory;
  look_.bufSize = kLookBufferSize;
  CrcGenerateTable();
  const SRes opened = SzArEx_Open(&db_, &look_.vt, &kHeapAlloc, &kHeapAlloc);
  if (opened != SZ_OK) return opened;

  destinationLength_ = std::wcslen(destination_);
  for (UInt32 i = 0; i < db_.NumFiles; ++i) {
    const int res = ExtractEntry(i);
    if (res != kExtractOk) return res;
  }
  return kExtractOk;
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

  // 2. File data, through the block cache: the unpacked block serves the following entries.
  const bool isDirectory = SzArEx_IsDir(&db_, index);
  size_t offset = 0;
  size_t size = 0;
  if (!isDirectory) {
    const UInt32 folder = db_.FileToFolder[index];
    if (folder != 0xFFFFFFFFu && folder != checkedFolder_) {
      const SRes supported = CheckFolderMethods(&db_.db, folder);
      if (supported != SZ_OK) return supported;
      checkedFolder_ = folder;
    }
    const SRes res = SzArEx_Extract(&db_, &look_.vt, index, &blockIndex_, &block_, &blockSize_, &offset, &size,
                                    &kHeapAlloc, &kHeapAlloc);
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
  return WriteFileEntry(index, path, pathLength, block_ ? block_ + offset : nullptr, size);
}

int Extraction::CreateOutputFile(const wchar_t* path, size_t pathLength, UniqueHandle& file, bool& skipped) {
  skipped = false;
  auto create = [&]() -> DWORD {
    if (pathLength >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;  // never handed to the system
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

int Extraction::WriteFileEntry(UInt32 index, wchar_t* path, size_t pathLength, const Byte* data, size_t size) {
  // 5. An existing read-only file loses that one bit so that it can be replaced.
  const DWORD existing = GetFileAttributesW(path);
  if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY) &&
      (existing & FILE_ATTRIBUTE_READONLY)) {
    if (!SetFileAttributesW(path, existing & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
      TraceFailure(L"SetFileAttributesW failed.");
    }
  }

  // 6. Create, with the create-error callback.
  UniqueHandle file;
  bool skipped = false;
  const int created = CreateOutputFile(path, pathLength, file, skipped);
  if (created != kExtractOk || skipped) return created;

  // 7. The data.
  size_t written = 0;
  while (written < size) {
    const size_t left = size - written;
    const DWORD chunk = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(file.get(), data + written, chunk, &done, nullptr) || done == 0) {
      TraceFailure(L"WriteFile failed.");
      return kExtractOutputFailed;
    }
    written += done;
  }

  // 8. The stored last-write time; creation and access times stay as the system set them.
  if (SzBitWithVals_Check(&db_.MTime, index)) {
    FILETIME lastWrite;
    lastWrite.dwLowDateTime = db_.MTime.Vals[index].Low;
    lastWrite.dwHighDateTime = db_.MTime.Vals[index].High;
    if (!SetFileTime(file.get(), nullptr, nullptr, &lastWrite)) TraceFailure(L"SetFileTime failed.");
  }

  // 9. Close.
  if (!CloseHandle(file.release())) {
    TraceFailure(L"CloseHandle failed.");
    if (GetLastError() != ERROR_SUCCESS) return kExtractOutputFailed;
  }

  // 10. The stored attributes (result ignored). A file just created, or replaced, has exactly
  // FILE_ATTRIBUTE_ARCHIVE: applying that again changes nothing.
  if (SzBitWithVals_Check(&db_.Attribs, index)) {
    const DWORD attributes = ExtractedFileAttributes(db_.Attribs.Vals[index]);
    if (attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(path, attributes);
  }

  // 11. The per-file callback.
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

}  // namespace qel
