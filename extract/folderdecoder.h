#pragma once
// Streaming decoders of one 7z folder (solid block): the unpacked bytes come out in order, in
// pieces, with memory bounded by each coder's dictionary (or its output size when that is smaller)
// and small buffers. Internal to extract/.
#include <memory>

#include "7z.h"
#include "base/scoped.h"

namespace qel {

// Where packed bytes come from: memory (read in place) or a seekable stream.
struct ArchiveInput {
  const Byte* memory = nullptr;  // the whole archive, when it is in memory
  UInt64 memorySize = 0;
  ISeekInStreamPtr stream = nullptr;  // used when memory is null
};

// A sequence of unpacked bytes of known length.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies the next bytes into `dest`, at most *size and never beyond the declared length; sets
  // *size to the count (0 only when nothing is left).
  virtual SRes Read(Byte* dest, size_t* size) = 0;
  // After the whole length was read: checks that the packed input ended where it should.
  virtual SRes Finish() = 0;
  UInt64 Remaining() const { return remaining_; }
  // The decoding window: the bytes of history the decoder keeps (0 for stored data).
  virtual size_t Window() const { return 0; }

 protected:
  UInt64 remaining_ = 0;
};

// The decoder of folder `folderIndex` of `db`: copy, LZMA or LZMA2, optionally followed by BCJ or
// ARM, or the four-stream BCJ2 layout. SZ_ERROR_UNSUPPORTED for any other method or layout.
SRes OpenFolderSource(const CSzArEx* db, UInt32 folderIndex, const ArchiveInput& input,
                      std::unique_ptr<ByteSource>* source);

// Heap allocation for decoder state, through the process heap.
extern const ISzAlloc kHeapAlloc;

// Blocks of the process heap for buffers: at least one byte, null when memory is short.
Byte* AllocateHeapBlock(size_t size);
void FreeHeapBlock(Byte* block);
using UniqueHeapBlock = UniqueWith<Byte*, &FreeHeapBlock>;

}  // namespace qel
