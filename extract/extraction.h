#pragma once
// Unpacking a 7z archive into a folder: from a file on disk or from bytes in memory. The decoder
// library behind it stays inside extract/; callers see only these functions and result codes.
#include <cstddef>
#include <functional>

namespace qel {

// Results. The decoder's own codes keep their values (its SZ_ERROR_* numbers); Extract7zResultName
// gives the name for a trace.
constexpr int kExtractOk = 0;                 // every entry went through
constexpr int kExtractErrorData = 1;          // SZ_ERROR_DATA: damaged packed data
constexpr int kExtractNoMemory = 2;           // SZ_ERROR_MEM
constexpr int kExtractErrorCrc = 3;           // SZ_ERROR_CRC: a checksum does not match
constexpr int kExtractErrorUnsupported = 4;   // SZ_ERROR_UNSUPPORTED: a method this installer does not carry
constexpr int kExtractErrorParam = 5;         // SZ_ERROR_PARAM
constexpr int kExtractErrorInputEof = 6;      // SZ_ERROR_INPUT_EOF: the archive ends early
constexpr int kExtractErrorOutputEof = 7;     // SZ_ERROR_OUTPUT_EOF
constexpr int kExtractErrorRead = 8;          // SZ_ERROR_READ: the archive cannot be opened or read
constexpr int kExtractErrorWrite = 9;         // SZ_ERROR_WRITE
constexpr int kExtractErrorProgress = 10;     // SZ_ERROR_PROGRESS
constexpr int kExtractOutputFailed = 11;      // SZ_ERROR_FAIL: an output file cannot be created, written or closed
constexpr int kExtractErrorThread = 12;       // SZ_ERROR_THREAD: the decoding thread cannot be started
constexpr int kExtractErrorArchive = 16;      // SZ_ERROR_ARCHIVE: the archive's tables are damaged
constexpr int kExtractErrorNoArchive = 17;    // SZ_ERROR_NO_ARCHIVE: not a 7z archive
// Ours: an entry whose name would leave the destination (absolute, drive or UNC prefix, a ".."
// component), names a device or an alternate data stream. Reported as SZ_ERROR_ARCHIVE, before
// anything of that entry is written.
constexpr int kExtractUnsafeName = kExtractErrorArchive;

// "SZ_ERROR_DATA" and so on for the codes above; "SZ_OK" for 0; "unknown" for anything else.
const wchar_t* Extract7zResultName(int result);

// Called for each regular file after it has been written, checked, closed and given its time and
// attributes, with its full path.
using ExtractFileCallback = std::function<void(const wchar_t* path)>;
// Called when an output file cannot be created, with its full path and the platform error code.
// 0: create once more; 1: leave this file unwritten and go on; anything else: stop with failure.
using CreateErrorCallback = std::function<int(const wchar_t* path, unsigned long error)>;

// Unpacks every entry of the archive into `destination` (a folder without a trailing separator),
// in archive order. The callbacks run on the calling thread. Returns one of the codes above and
// never throws. A failure to open or read the archive file is traced with its system error.
int Extract7zFromFile(const wchar_t* archivePath, const wchar_t* destination, const ExtractFileCallback& onFile,
                      const CreateErrorCallback& onCreateError);
int Extract7zFromMemory(const void* data, size_t size, const wchar_t* destination, const ExtractFileCallback& onFile,
                        const CreateErrorCallback& onCreateError);

// The payload resource is stored with its first two bytes exchanged ("z7" where a 7z archive
// begins with "7z"). Puts them back in the loaded image (under VirtualProtect) when they are still
// in the stored order; afterwards the image holds the archive as it is for the rest of the process.
// A resource shorter than two bytes, or one already restored, is left as it is.
void RestorePayloadSignature(void* resourceBytes, unsigned long size);

}  // namespace qel
