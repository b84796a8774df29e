#pragma once
// The decoding thread of an extraction: decodes the archive's folders in order, each as a stream,
// and hands the unpacked bytes to the writing thread in pieces through a small bounded queue
// (SRW lock and condition variable). It runs at most one decoding window ahead of the writer (at
// least 4 MiB, at most 16 MiB): enough to carry the writer through a stretch of many small files
// while decoding goes on. Pieces are allocated as they are first needed. Internal to extract/.
#include <windows.h>

#include <vector>

#include "base/scoped.h"
#include "extract/folderdecoder.h"

namespace qel {

struct DecodedPiece {
  enum Kind { kData, kFolderEnd, kFailed };
  Kind kind = kFailed;
  UInt32 folder = 0;
  UInt64 offset = 0;        // kData: position of data[0] in the folder's unpacked bytes
  const Byte* data = nullptr;
  size_t size = 0;
  SRes result = SZ_OK;      // kFolderEnd: the folder's end checks; kFailed: the error
  int slot = -1;            // kData: the buffer to give back with Release
};

class DecodeWorker {
 public:
  static constexpr size_t kPieceSize = size_t{1} << 19;
  static constexpr int kMinPiecesAhead = 8;
  static constexpr int kMaxPiecesAhead = 32;

  DecodeWorker(const CSzArEx* db, const ArchiveInput& input);
  ~DecodeWorker();  // stops the thread and waits for it
  DecodeWorker(const DecodeWorker&) = delete;
  DecodeWorker& operator=(const DecodeWorker&) = delete;

  // Starts the thread for the folders marked in `needed`.
  SRes Start(std::vector<bool> needed);
  // The next piece, in folder order; false when the thread has finished and nothing is left.
  bool Next(DecodedPiece* piece);
  // Gives a data piece's buffer back to the thread.
  void Release(const DecodedPiece& piece);
  // Ends the thread at its next hand-off and waits for it.
  void Stop();

 private:
  static DWORD WINAPI ThreadMain(void* self);
  void Run();
  SRes DecodeFolder(UInt32 folder);
  bool Push(const DecodedPiece& piece);
  int Acquire();  // a free piece, -1 when stopped, -2 when none can be allocated
  void Finish();

  static constexpr int kQueueCapacity = kMaxPiecesAhead + 4;

  const CSzArEx* db_;
  ArchiveInput input_;
  std::vector<bool> needed_;
  UniqueHeapBlock buffers_[kMaxPiecesAhead];
  bool free_[kMaxPiecesAhead] = {};
  int allocated_ = 0;
  int inUse_ = 0;
  int allowed_ = kMinPiecesAhead;  // pieces ahead for the folder being decoded
  DecodedPiece queue_[kQueueCapacity];
  int head_ = 0;
  int count_ = 0;
  bool stop_ = false;
  bool done_ = false;
  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
  UniqueHandle thread_;
};

}  // namespace qel
