#pragma once
// The decoder-level interface of the extraction, for extract/ and its tests: an archive read from
// any seekable stream of the LZMA SDK. Code outside extract/ uses extract/extraction.h.
#include <windows.h>

#include <cstdint>

#include "7zTypes.h"
#include "extract/extraction.h"

namespace qel {

// A seekable input stream over bytes in memory, offered to the decoder. It owns nothing.
// Reading at or beyond the end yields 0 bytes; a seek to a position below 0 or beyond 32 bits, or
// with an unknown origin, fails with ERROR_INVALID_PARAMETER (87).
class MemInStream {
 public:
  MemInStream(const void* data, uint32_t size);
  MemInStream(const MemInStream&) = delete;
  MemInStream& operator=(const MemInStream&) = delete;

  ISeekInStreamPtr Stream() const { return &vt_; }
  uint32_t Position() const { return position_; }
  const Byte* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  // The MemInStream behind `stream`, or nullptr when it is another kind of stream: the extraction
  // then reads packed data straight from memory.
  static const MemInStream* Of(ISeekInStreamPtr stream);

 private:
  static SRes Read(ISeekInStreamPtr stream, void* buffer, size_t* size);
  static SRes Seek(ISeekInStreamPtr stream, Int64* offset, ESzSeek origin);

  ISeekInStream vt_;  // first member: the decoder hands this address back
  const Byte* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

// A seekable input stream over an open file, reading with ReadFile. A failed read or seek is
// traced with the system error and reported as SZ_ERROR_READ. It does not own the handle.
class FileInStream {
 public:
  explicit FileInStream(HANDLE file);
  FileInStream(const FileInStream&) = delete;
  FileInStream& operator=(const FileInStream&) = delete;
  ISeekInStreamPtr Stream() const { return &vt_; }

 private:
  static SRes Read(ISeekInStreamPtr stream, void* buffer, size_t* size);
  static SRes Seek(ISeekInStreamPtr stream, Int64* offset, ESzSeek origin);

  ISeekInStream vt_;  // first member
  HANDLE file_;
};

// Unpacks every entry of the archive read from `stream` into `destination` (a folder without a
// trailing separator), in archive order. Each solid block is decoded on a worker thread into a
// window bounded by its dictionary while this thread writes the files. Returns kExtractOk,
// kExtractNoMemory, kExtractOutputFailed, kExtractUnsafeName or the decoder's error code. Never throws.
int Extract7z(ISeekInStreamPtr stream, const wchar_t* destination, const ExtractFileCallback& onFile,
              const CreateErrorCallback& onCreateError);

// The attribute bits given to a file whose entry stores the attribute word `stored`: a word whose
// upper half carries a Unix mode (marked by 0x8000, as 7-Zip writes it on Unix) keeps only its
// Windows part; the reparse-point and directory bits are dropped, since every file entry is written
// as a plain file.
DWORD ExtractedFileAttributes(UInt32 stored);

}  // namespace qel
