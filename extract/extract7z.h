#pragma once
// Unpacking a 7z archive into a folder with the LZMA SDK's 7z decoder.
#include <windows.h>

#include <cstdint>
#include <functional>

#include "7zTypes.h"

namespace qel {

// Result codes of Extract7z besides the decoder's own (SZ_ERROR_DATA, SZ_ERROR_CRC,
// SZ_ERROR_UNSUPPORTED, SZ_ERROR_INPUT_EOF, SZ_ERROR_ARCHIVE, SZ_ERROR_NO_ARCHIVE, ...).
constexpr int kExtractOk = 0;             // every entry went through
constexpr int kExtractNoMemory = 2;       // SZ_ERROR_MEM
constexpr int kExtractOutputFailed = 11;  // SZ_ERROR_FAIL: an output file cannot be created, written or closed
// An entry whose name would leave the destination (absolute, drive or UNC prefix, a ".."
// component) or names a device: SZ_ERROR_ARCHIVE, reported before anything of it is written.
constexpr int kExtractUnsafeName = 16;

// Called for each regular file after it has been written, closed and given its time and attributes.
using ExtractFileCallback = std::function<void(const wchar_t* path)>;
// Called when an output file cannot be created, with its full path and the platform error code.
// 0: create once more; 1: leave this file unwritten and go on; anything else: stop with failure.
using CreateErrorCallback = std::function<int(const wchar_t* path, unsigned long error)>;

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

 private:
  static SRes Read(ISeekInStreamPtr stream, void* buffer, size_t* size);
  static SRes Seek(ISeekInStreamPtr stream, Int64* offset, ESzSeek origin);

  ISeekInStream vt_;  // first member: the decoder hands this address back
  const Byte* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

// Unpacks every entry of the archive read from `stream` into `destination` (a folder without a
// trailing separator), in archive order. Returns kExtractOk, kExtractNoMemory,
// kExtractOutputFailed, kExtractUnsafeName or the decoder's error code. Never throws.
int Extract7z(ISeekInStreamPtr stream, const wchar_t* destination, const ExtractFileCallback& onFile,
              const CreateErrorCallback& onCreateError);

// The attribute bits given to a file whose entry stores the attribute word `stored`: a word whose
// upper half carries a Unix mode (marked by 0x8000, as 7-Zip writes it on Unix) keeps only its
// Windows part; the reparse-point and directory bits are dropped, since every file entry is written
// as a plain file.
DWORD ExtractedFileAttributes(UInt32 stored);

// The payload resource is stored with its first two bytes exchanged ("z7" where a 7z archive
// begins with "7z"). Puts them back in the loaded image (under VirtualProtect) when they are still
// in the stored order; afterwards the image holds the archive as it is for the rest of the process.
// A resource shorter than two bytes, or one already restored, is left as it is.
void RestorePayloadSignature(void* resourceBytes, DWORD size);

}  // namespace qel
