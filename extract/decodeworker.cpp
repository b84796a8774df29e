/*
 * Runs the producer side of an extraction: the thread made by Start walks the needed folders in
 * order, reads each folder's unpacked bytes into pooled buffers of kPieceSize, and pushes them as
 * pieces into a ring queue that the writer drains with Next and returns with Release. One SRW lock
 * guards all shared state (queue, buffer flags, counts, stop and done flags), and one condition
 * variable is woken on every change, so each waiter rechecks its own condition. Each folder ends
 * with a kFolderEnd or kFailed piece, and Finish lets Next return false once the queue is empty.
 * Stop sets stop_, which makes Push and Acquire give up, then joins the thread.
 */
#include "extract/decodeworker.h"

#include "7zCrc.h"
#include "base/trace.h"

namespace qel {

namespace {

// Holds the SRW lock for a scope.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

}  // namespace

DecodeWorker::DecodeWorker(const CSzArEx* db, const ArchiveInput& input) : db_(db), input_(input) {}

DecodeWorker::~DecodeWorker() { Stop(); }  // the thread has ended before the buffers go

SRes DecodeWorker::Start(std::vector<bool> needed) {
  needed_ = std::move(needed);
  // The thread gets this as its argument, so the object must outlive it; the destructor's Stop
  // joins it.
  thread_.reset(CreateThread(nullptr, 0, &DecodeWorker::ThreadMain, this, 0, nullptr));
  if (!thread_) {
    TraceFailure(L"CreateThread failed.");
    return SZ_ERROR_THREAD;
  }
  return SZ_OK;
}

void DecodeWorker::Stop() {
  {
    ExclusiveLock hold(lock_);
    stop_ = true;
  }
  WakeAllConditionVariable(&changed_);
  if (thread_) {
    if (WaitForSingleObject(thread_.get(), INFINITE) != WAIT_OBJECT_0) TraceFailure(L"WaitForSingleObject failed.");
    thread_.reset();
  }
}

bool DecodeWorker::Next(DecodedPiece* piece) {
  ExclusiveLock hold(lock_);
  while (count_ == 0 && !done_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  if (count_ == 0) return false;
  *piece = queue_[head_];
  // With a capacity of 36, head 35 wraps to 0.
  head_ = (head_ + 1) % kQueueCapacity;
  --count_;
  WakeAllConditionVariable(&changed_);
  return true;
}

void DecodeWorker::Release(const DecodedPiece& piece) {
  // End markers and default pieces (slot -1) hold no buffer, so the reader may release any piece
  // it holds.
  if (piece.kind != DecodedPiece::kData || piece.slot < 0) return;
  {
    ExclusiveLock hold(lock_);
    free_[piece.slot] = true;
    --inUse_;
  }
  WakeAllConditionVariable(&changed_);
}

bool DecodeWorker::Push(const DecodedPiece& piece) {
  {
    ExclusiveLock hold(lock_);
    while (count_ == kQueueCapacity && !stop_) SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
    if (stop_) return false;
    queue_[(head_ + count_) % kQueueCapacity] = piece;
    ++count_;
  }
  WakeAllConditionVariable(&changed_);
  return true;
}

int DecodeWorker::Acquire() {
  ExclusiveLock hold(lock_);
  for (;;) {
    if (stop_) return -1;
    // Buffers allocated for an earlier, larger window are reused first even when allowed_ is now
    // smaller.
    if (inUse_ < allowed_) {
      for (int i = 0; i < allocated_; ++i) {
        if (free_[i]) {
          free_[i] = false;
          ++inUse_;
          return i;
        }
      }
      if (allocated_ < kMaxPiecesAhead) {
        buffers_[allocated_].reset(AllocateHeapBlock(kPieceSize));
        if (buffers_[allocated_]) {
          ++inUse_;
          return allocated_++;
        }
        // With pieces in use, a failed allocation waits for a Release instead of failing.
        if (inUse_ == 0) return -2;  // not even one piece
      }
    }
    SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
  }
}

void DecodeWorker::Finish() {
  {
    ExclusiveLock hold(lock_);
    done_ = true;
  }
  WakeAllConditionVariable(&changed_);
}

DWORD WINAPI DecodeWorker::ThreadMain(void* self) {
  static_cast<DecodeWorker*>(self)->Run();
  return 0;
}

void DecodeWorker::Run() {
  for (UInt32 folder = 0; folder < db_->db.NumFolders; ++folder) {
    if (folder >= needed_.size() || !needed_[folder]) continue;
    const SRes res = DecodeFolder(folder);
    if (res == SZ_ERROR_PROGRESS) break;  // stopped
    DecodedPiece end;
    end.kind = res == SZ_OK ? DecodedPiece::kFolderEnd : DecodedPiece::kFailed;
    end.folder = folder;
    end.result = res;
    // After a kFailed piece nothing more is decoded; Finish still runs so Next can return false.
    if (!Push(end) || res != SZ_OK) break;
  }
  Finish();
}

// Decodes one folder into pieces; SZ_ERROR_PROGRESS when the writer stopped the thread.
SRes DecodeWorker::DecodeFolder(UInt32 folder) {
  std::unique_ptr<ByteSource> source;
  SRes res = OpenFolderSource(db_, folder, input_, &source);
  if (res != SZ_OK) return res;
  {
    // A 2 MiB window gives 4 pieces, raised to 8; 64 MiB gives 128, lowered to 32.
    const size_t window = source->Window() / kPieceSize;
    ExclusiveLock hold(lock_);
    allowed_ = window < kMinPiecesAhead ? kMinPiecesAhead : window > kMaxPiecesAhead ? kMaxPiecesAhead
                                                                                        : static_cast<int>(window);
  }
  const bool checkCrc = SzBitWithVals_Check(&db_->db.FolderCRCs, folder);
  UInt32 crc = CRC_INIT_VAL;
  UInt64 offset = 0;
  while (source->Remaining() > 0) {
    const int slot = Acquire();
    if (slot == -2) return SZ_ERROR_MEM;
    if (slot < 0) return SZ_ERROR_PROGRESS;
    size_t size = kPieceSize;
    res = source->Read(buffers_[slot].get(), &size);
    // A read of 0 bytes while bytes remain would loop forever, so it counts as bad data.
    if (res == SZ_OK && size == 0) res = SZ_ERROR_DATA;
    if (res != SZ_OK) {
      DecodedPiece unused;
      unused.kind = DecodedPiece::kData;
      unused.slot = slot;
      // Gives the slot back so inUse_ stays right after a failed read.
      Release(unused);
      return res;
    }
    if (checkCrc) crc = CrcUpdate(crc, buffers_[slot].get(), size);
    DecodedPiece piece;
    piece.kind = DecodedPiece::kData;
    piece.folder = folder;
    piece.offset = offset;
    piece.data = buffers_[slot].get();
    piece.size = size;
    piece.slot = slot;
    if (!Push(piece)) return SZ_ERROR_PROGRESS;
    offset += size;
  }
  res = source->Finish();
  if (res == SZ_OK && checkCrc && CRC_GET_DIGEST(crc) != db_->db.FolderCRCs.Vals[folder]) res = SZ_ERROR_CRC;
  return res;
}

}  // namespace qel
