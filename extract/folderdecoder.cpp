// Streaming folder decoders over the LZMA SDK's dictionary-level interfaces.
#include "extract/folderdecoder.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "Bcj2.h"
#include "Bra.h"
#include "Lzma2Dec.h"
#include "LzmaDec.h"

namespace qel {

namespace {

// Allocator for the decoder library, used through kHeapAlloc. A zero size returns nullptr without
// calling the heap, and freeing nullptr does nothing.
void* HeapAllocBytes(ISzAllocPtr, size_t size) { return size ? HeapAlloc(GetProcessHeap(), 0, size) : nullptr; }
void HeapFreeBytes(ISzAllocPtr, void* address) {
  if (address) HeapFree(GetProcessHeap(), 0, address);
}

}  // namespace

const ISzAlloc kHeapAlloc = {&HeapAllocBytes, &HeapFreeBytes};

// A zero size is raised to one byte, so a null result always means the heap failed and never an
// empty request.
Byte* AllocateHeapBlock(size_t size) { return static_cast<Byte*>(HeapAllocBytes(nullptr, size ? size : 1)); }
void FreeHeapBlock(Byte* block) { HeapFreeBytes(nullptr, block); }

namespace {

constexpr UInt32 kCopy = 0x00;
constexpr UInt32 kLzma2 = 0x21;
constexpr UInt32 kLzma = 0x030101;
constexpr UInt32 kBcj = 0x03030103;
constexpr UInt32 kBcj2 = 0x0303011B;
constexpr UInt32 kArm = 0x03030501;

constexpr size_t kStreamBufferSize = size_t{1} << 16;  // packed input read through a stream
constexpr size_t kBcj2MainBuffer = size_t{1} << 16;
// The 64 KiB main buffer takes plain bytes in any count, while the call and jump buffers hold
// whole words.
constexpr size_t kBcj2SideBuffer = size_t{1} << 14;   // a multiple of 4, as the BCJ2 decoder needs

// The packed bytes of one pack stream, read in place from memory or in pieces from the stream.
class PackReader {
 public:
  // In memory, the range is checked without overflow: `start` is compared first, then `size`
  // against the bytes left after it. For example, memorySize 100, start 90 and size 20 fails with
  // 20 > 10. Over a stream only the buffer is allocated here; nothing is read until Look.
  SRes Init(const ArchiveInput& input, UInt64 start, UInt64 size) {
    input_ = input;
    position_ = start;
    remaining_ = size;
    if (input.memory) {
      if (start > input.memorySize || size > input.memorySize - start) return SZ_ERROR_INPUT_EOF;
      return SZ_OK;
    }
    buffer_.reset(AllocateHeapBlock(kStreamBufferSize));
    return buffer_ ? SZ_OK : SZ_ERROR_MEM;
  }
  // The next packed bytes (none at the end of the pack stream).
  SRes Look(const Byte** data, size_t* available) {
    // Memory bytes are handed out in place, at most 1 GiB per call, so the count always fits a
    // size_t.
    if (input_.memory) {
      *data = input_.memory + position_;
      *available = remaining_ < (UInt64{1} << 30) ? static_cast<size_t>(remaining_) : (size_t{1} << 30);
      return SZ_OK;
    }
    // A read happens only when every buffered byte is used. Each read first seeks to this reader's
    // own position_, because one stream can serve several readers (BCJ2 opens four over the same
    // input) that move it between calls. A zero-byte read while bytes are still declared means the
    // archive is cut short.
    if (bufferedCount_ == bufferedUsed_ && remaining_ > 0) {
      Int64 offset = static_cast<Int64>(position_);
      SRes res = ISeekInStream_Seek(input_.stream, &offset, SZ_SEEK_SET);
      if (res != SZ_OK) return res;
      size_t count = remaining_ < kStreamBufferSize ? static_cast<size_t>(remaining_) : kStreamBufferSize;
      res = ISeekInStream_Read(input_.stream, buffer_.get(), &count);
      if (res != SZ_OK) return res;
      if (count == 0) return SZ_ERROR_INPUT_EOF;
      bufferedCount_ = count;
      bufferedUsed_ = 0;
    }
    *data = buffer_.get() + bufferedUsed_;
    *available = bufferedCount_ - bufferedUsed_;
    return SZ_OK;
  }
  // `count` must not exceed what the last Look returned. It moves the archive position and, for a
  // stream, the cursor in the buffer.
  void Skip(size_t count) {
    position_ += count;
    remaining_ -= count;
    if (!input_.memory) bufferedUsed_ += count;
  }
  UInt64 Remaining() const { return remaining_; }

 private:
  ArchiveInput input_;
  UInt64 position_ = 0;
  UInt64 remaining_ = 0;
  UniqueHeapBlock buffer_;
  size_t bufferedCount_ = 0;
  size_t bufferedUsed_ = 0;
};

// Stored bytes: the unpacked length equals the packed one.
class CopySource : public ByteSource {
 public:
  // The stored length must equal the packed one; a mismatch is rejected before anything is read.
  SRes Init(const ArchiveInput& input, UInt64 packStart, UInt64 packSize, UInt64 unpackSize) {
    if (packSize != unpackSize) return SZ_ERROR_DATA;
    remaining_ = unpackSize;
    return pack_.Init(input, packStart, packSize);
  }
  // Fills all of *size unless the declared length ends first. A short count therefore means the
  // end, and 0 is returned once remaining_ is 0.
  SRes Read(Byte* dest, size_t* size) override {
    size_t done = 0;
    while (done < *size && remaining_ > 0) {
      const Byte* data;
      size_t available;
      const SRes res = pack_.Look(&data, &available);
      if (res != SZ_OK) return res;
      size_t count = *size - done;
      if (count > available) count = available;
      if (count > remaining_) count = static_cast<size_t>(remaining_);
      // The pack reader has nothing more while unpacked bytes are still owed: the packed data is
      // short.
      if (count == 0) return SZ_ERROR_INPUT_EOF;
      std::memcpy(dest + done, data, count);
      pack_.Skip(count);
      done += count;
      remaining_ -= count;
    }
    *size = done;
    return SZ_OK;
  }
  SRes Finish() override { return SZ_OK; }

 private:
  PackReader pack_;
};

// LZMA or LZMA2 into a ring dictionary of our own: min(declared dictionary, unpacked size) bytes.
class LzmaSource : public ByteSource {
 public:
  // Only the probability tables of the kind chosen in Init are freed here; the dictionary is our
  // own block, released by dictionary_.
  ~LzmaSource() override {
    if (lzma2_) Lzma2Dec_FreeProbs(&lzma2Dec_, &kHeapAlloc);
    else LzmaDec_FreeProbs(&lzmaDec_, &kHeapAlloc);
  }

  SRes Init(bool lzma2, const Byte* props, unsigned propsSize, const ArchiveInput& input, UInt64 packStart,
            UInt64 packSize, UInt64 unpackSize) {
    lzma2_ = lzma2;
    remaining_ = unpackSize;
    // Both decoders are constructed before any early return, so the destructor's free is valid
    // whichever kind lzma2_ selects.
    LzmaDec_CONSTRUCT(&lzmaDec_);
    Lzma2Dec_CONSTRUCT(&lzma2Dec_);
    UInt32 dictionary;
    if (lzma2) {
      if (propsSize != 1 || props[0] > 40) return SZ_ERROR_UNSUPPORTED;
      // The single LZMA2 property byte gives the dictionary size. For example, 0 gives 2<<11 =
      // 4096, 1 gives 3<<11 = 6144, and 18 gives 2<<20 = 2 MiB. The value 40 stands for
      // 0xFFFFFFFF, and anything above 40 is refused.
      dictionary = props[0] == 40 ? 0xFFFFFFFFu : ((UInt32{2} | (props[0] & 1u)) << (props[0] / 2 + 11));
      const SRes res = Lzma2Dec_AllocateProbs(&lzma2Dec_, props[0], &kHeapAlloc);
      if (res != SZ_OK) return res;
    } else {
      if (propsSize < LZMA_PROPS_SIZE) return SZ_ERROR_UNSUPPORTED;
      // Bytes 1 to 4 of the LZMA properties hold the dictionary size, least significant byte
      // first.
      dictionary = UInt32{props[1]} | (UInt32{props[2]} << 8) | (UInt32{props[3]} << 16) | (UInt32{props[4]} << 24);
      const SRes res = LzmaDec_AllocateProbs(&lzmaDec_, props, propsSize, &kHeapAlloc);
      if (res != SZ_OK) return res;
    }
    // The window is never larger than the whole output, bounded below by 4 KiB and above by 1 GiB.
    // For example, a 64 MiB dictionary over 100000 unpacked bytes gets a 100000-byte window, and 0
    // unpacked bytes still get 4096.
    UInt64 window = dictionary < unpackSize ? dictionary : unpackSize;
    if (window < (UInt64{1} << 12)) window = UInt64{1} << 12;
    if (window > (UInt64{1} << 30)) return SZ_ERROR_MEM;
    dictionary_.reset(AllocateHeapBlock(static_cast<size_t>(window)));
    if (!dictionary_) return SZ_ERROR_MEM;
    CLzmaDec& dec = Decoder();
    // The decoder writes into our block instead of a dictionary of its own, so memory follows the
    // window and not the declared dictionary.
    dec.dic = dictionary_.get();
    dec.dicBufSize = static_cast<SizeT>(window);
    if (lzma2) Lzma2Dec_Init(&lzma2Dec_);
    else LzmaDec_Init(&lzmaDec_);
    return pack_.Init(input, packStart, packSize);
  }

  SRes Read(Byte* dest, size_t* size) override {
    size_t want = *size;
    if (want > remaining_) want = static_cast<size_t>(remaining_);
    size_t done = 0;
    CLzmaDec& dec = Decoder();
    while (done < want) {
      // The dictionary is a ring. When writing reaches the end it restarts at 0, and the older
      // bytes left in the block serve as history for later matches.
      if (dec.dicPos == dec.dicBufSize) dec.dicPos = 0;
      const SizeT start = dec.dicPos;
      SizeT limit = dec.dicBufSize;
      // The limit stops the decoder exactly at the bytes asked for, and never past the block's
      // end. For example, with dicPos 4000 in a 4096-byte window and 500 wanted, the limit is
      // 4096: 96 bytes come now, and the next round wraps to 0.
      if (limit - start > want - done) limit = start + (want - done);
      SizeT consumed;
      ELzmaStatus status;
      const SRes res = Step(limit, LZMA_FINISH_ANY, &consumed, &status);
      if (res != SZ_OK) return res;
      const size_t produced = dec.dicPos - start;
      if (produced == 0 && consumed == 0) return SZ_ERROR_DATA;  // ended early, or needs input that is not there
      // Output is copied out at once, because later rounds overwrite this part of the ring.
      std::memcpy(dest + done, dec.dic + start, produced);
      done += produced;
      remaining_ -= produced;
    }
    *size = done;
    return SZ_OK;
  }

  size_t Window() const override { return lzma2_ ? lzma2Dec_.decoder.dicBufSize : lzmaDec_.dicBufSize; }

  // The stream must end (end mark, or the end of the packed input) right after its declared length.
  SRes Finish() override {
    CLzmaDec& dec = Decoder();
    // The limit equals dicPos, so no new output is allowed while FINISH_END makes the decoder
    // check the stream's end. Each round may need a fresh piece of packed input, so up to 64
    // rounds are tried. A round that consumes nothing without finishing is damaged data.
    for (int round = 0; round < 64; ++round) {
      if (dec.dicPos == dec.dicBufSize) dec.dicPos = 0;
      SizeT consumed;
      ELzmaStatus status;
      const SRes res = Step(dec.dicPos, LZMA_FINISH_END, &consumed, &status);
      if (res != SZ_OK) return res;
      if (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK) {
        // Finishing also requires that every packed byte has been used; packed bytes left after
        // the end are damaged data.
        return pack_.Remaining() == 0 ? SZ_OK : SZ_ERROR_DATA;
      }
      if (consumed == 0) return SZ_ERROR_DATA;
    }
    return SZ_ERROR_DATA;
  }

 private:
  CLzmaDec& Decoder() { return lzma2_ ? lzma2Dec_.decoder : lzmaDec_; }
  // One decoder call up to `limit` in the dictionary over the packed bytes at hand; what it used is
  // taken off the packed input.
  SRes Step(SizeT limit, ELzmaFinishMode mode, SizeT* consumed, ELzmaStatus* status) {
    const Byte* in;
    size_t available;
    const SRes res = pack_.Look(&in, &available);
    if (res != SZ_OK) {
      *consumed = 0;
      return res;
    }
    *consumed = available;
    // *consumed goes in as the bytes at hand and comes back as the bytes the decoder actually
    // took.
    const SRes decoded = Decode(limit, in, consumed, mode, status);
    // The bytes used are skipped even when decoding failed, so the pack position matches what the
    // decoder took.
    pack_.Skip(*consumed);
    return decoded;
  }
  SRes Decode(SizeT limit, const Byte* in, SizeT* consumed, ELzmaFinishMode mode, ELzmaStatus* status) {
    return lzma2_ ? Lzma2Dec_DecodeToDic(&lzma2Dec_, limit, in, consumed, mode, status)
                  : LzmaDec_DecodeToDic(&lzmaDec_, limit, in, consumed, mode, status);
  }

  bool lzma2_ = false;
  CLzmaDec lzmaDec_;
  CLzma2Dec lzma2Dec_;
  UniqueHeapBlock dictionary_;
  PackReader pack_;
};

// The coder of one main method over one pack stream.
SRes OpenMainCoder(const CSzCoderInfo& coder, const Byte* props, const ArchiveInput& input, UInt64 packStart,
                   UInt64 packSize, UInt64 unpackSize, std::unique_ptr<ByteSource>* source) {
  // *source is written only on success; on failure the partly built source is freed here.
  if (coder.MethodID == kCopy) {
    auto copy = std::unique_ptr<CopySource>(new (std::nothrow) CopySource);
    if (!copy) return SZ_ERROR_MEM;
    const SRes res = copy->Init(input, packStart, packSize, unpackSize);
    if (res != SZ_OK) return res;
    *source = std::move(copy);
    return SZ_OK;
  }
  if (coder.MethodID == kLzma || coder.MethodID == kLzma2) {
    auto lzma = std::unique_ptr<LzmaSource>(new (std::nothrow) LzmaSource);
    if (!lzma) return SZ_ERROR_MEM;
    // PropsOffset is counted from the start of the folder's coder data, which OpenFolderSource
    // passes in as `props`.
    const SRes res = lzma->Init(coder.MethodID == kLzma2, props + coder.PropsOffset, coder.PropsSize, input,
                                packStart, packSize, unpackSize);
    if (res != SZ_OK) return res;
    *source = std::move(lzma);
    return SZ_OK;
  }
  return SZ_ERROR_UNSUPPORTED;
}

// A branch filter applied in place to the pieces of its input; the few bytes at a piece's end that
// the filter cannot convert yet are carried to the front of the next piece.
class BranchFilterSource : public ByteSource {
 public:
  // The filter changes bytes but not the length, so its remaining count starts as the inner
  // source's.
  BranchFilterSource(std::unique_ptr<ByteSource> inner, bool x86) : inner_(std::move(inner)), x86_(x86) {
    remaining_ = inner_->Remaining();
  }
  SRes Read(Byte* dest, size_t* size) override {
    // The buffer must hold at least twice the carry, so carried bytes plus new input still leave
    // room to convert. A smaller request fails with SZ_ERROR_PARAM.
    if (*size < sizeof(carry_) * 2) return SZ_ERROR_PARAM;
    size_t filled = carryCount_;
    std::memcpy(dest, carry_, carryCount_);
    carryCount_ = 0;
    while (filled < *size && inner_->Remaining() > 0) {
      size_t count = *size - filled;
      const SRes res = inner_->Read(dest + filled, &count);
      if (res != SZ_OK) return res;
      if (count == 0) return SZ_ERROR_DATA;
      filled += count;
    }
    // The converter returns a pointer just past the bytes it could finish. Anything after that
    // pointer may begin an instruction that continues in the next piece.
    size_t converted = x86_ ? static_cast<size_t>(z7_BranchConvSt_X86_Dec(dest, filled, pc_, &x86State_) - dest)
                            : static_cast<size_t>(z7_BranchConv_ARM_Dec(dest, filled, pc_) - dest);
    // At the end of the input nothing more will follow, so the unconverted tail is passed on
    // unchanged.
    if (inner_->Remaining() == 0) converted = filled;  // the end: the last bytes stay as they are
    carryCount_ = filled - converted;
    // A tail longer than the 16-byte carry cannot be kept for the next call.
    if (carryCount_ > sizeof(carry_)) return SZ_ERROR_FAIL;
    std::memcpy(carry_, dest + converted, carryCount_);
    // pc_ counts the bytes already delivered and is the position given to the converter for the
    // next piece.
    pc_ += static_cast<UInt32>(converted);
    remaining_ -= converted;
    *size = converted;
    return SZ_OK;
  }
  SRes Finish() override { return inner_->Finish(); }
  size_t Window() const override { return inner_->Window(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  bool x86_;
  UInt32 pc_ = 0;
  // The x86 converter's state is kept across calls, since an instruction can straddle two pieces.
  UInt32 x86State_ = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  Byte carry_[16];
  size_t carryCount_ = 0;
};

// BCJ2: the main stream, the call and jump streams (each through its own coder) and the raw
// range-coder stream, decoded with the resumable decoder through small buffers.
class Bcj2Source : public ByteSource {
 public:
  SRes Init(std::unique_ptr<ByteSource> main, std::unique_ptr<ByteSource> call, std::unique_ptr<ByteSource> jump,
            const ArchiveInput& input, UInt64 rcStart, UInt64 rcSize, UInt64 unpackSize) {
    main_ = std::move(main);
    call_ = std::move(call);
    jump_ = std::move(jump);
    remaining_ = unpackSize;
    // Call and jump streams must be whole 4-byte words, and the three decoded streams must add up
    // to the folder's output. For example, 1000 main, 40 call and 12 jump bytes give 1052.
    if ((call_->Remaining() & 3) != 0 || (jump_->Remaining() & 3) != 0 ||
        main_->Remaining() + call_->Remaining() + jump_->Remaining() != unpackSize) {
      return SZ_ERROR_DATA;
    }
    mainBuffer_.reset(AllocateHeapBlock(kBcj2MainBuffer));
    callBuffer_.reset(AllocateHeapBlock(kBcj2SideBuffer));
    jumpBuffer_.reset(AllocateHeapBlock(kBcj2SideBuffer));
    if (!mainBuffer_ || !callBuffer_ || !jumpBuffer_) {
      return SZ_ERROR_MEM;
    }
    // Every buffer starts empty, so the first Bcj2Dec_Decode stops at once and reports in
    // dec_.state the stream it needs.
    Bcj2Dec_Init(&dec_);
    dec_.dest = nullptr;
    dec_.destLim = nullptr;
    for (int i = 0; i < BCJ2_NUM_STREAMS; ++i) dec_.bufs[i] = dec_.lims[i] = mainBuffer_.get();
    dec_.bufs[BCJ2_STREAM_CALL] = dec_.lims[BCJ2_STREAM_CALL] = callBuffer_.get();
    dec_.bufs[BCJ2_STREAM_JUMP] = dec_.lims[BCJ2_STREAM_JUMP] = jumpBuffer_.get();
    // The range coder reads in place from rc_ and is null until Refill loads it, so DecodeStep has
    // nothing to skip.
    dec_.bufs[BCJ2_STREAM_RC] = dec_.lims[BCJ2_STREAM_RC] = nullptr;
    return rc_.Init(input, rcStart, rcSize);
  }

  SRes Read(Byte* dest, size_t* size) override {
    size_t want = *size;
    if (want > remaining_) want = static_cast<size_t>(remaining_);
    dec_.dest = dest;
    dec_.destLim = dest + want;
    // Decoding and refilling alternate until the requested bytes are out; each stop names the
    // input the decoder is waiting for.
    while (dec_.dest != dec_.destLim) {
      SRes res = DecodeStep();
      if (res != SZ_OK) return res;
      if (dec_.dest == dec_.destLim) break;
      // A stop in a state that names no input stream, with output still owed, is treated as
      // damaged data.
      if (dec_.state >= BCJ2_NUM_STREAMS) return SZ_ERROR_DATA;
      res = Refill(dec_.state);
      if (res != SZ_OK) return res;
    }
    const size_t done = static_cast<size_t>(dec_.dest - dest);
    remaining_ -= done;
    *size = done;
    return SZ_OK;
  }

  size_t Window() const override { return main_->Window(); }

  SRes Finish() override {
    // Every input stream used up, the range coder fed to its last byte and left at zero.
    for (int round = 0; round < 16 && (rc_.Remaining() > 0 || dec_.bufs[BCJ2_STREAM_RC] != dec_.lims[BCJ2_STREAM_RC]);
         ++round) {
      if (dec_.bufs[BCJ2_STREAM_RC] == dec_.lims[BCJ2_STREAM_RC]) {
        const SRes res = Refill(BCJ2_STREAM_RC);
        if (res != SZ_OK) return res;
      }
      dec_.dest = nullptr;  // no room: only the range coder moves
      dec_.destLim = nullptr;
      const SRes res = DecodeStep();
      if (res != SZ_OK) return res;
    }
    // Every stream's window must be fully consumed and every source exhausted before the end is
    // accepted.
    for (int i = 0; i < BCJ2_NUM_STREAMS; ++i) {
      if (dec_.bufs[i] != dec_.lims[i]) return SZ_ERROR_DATA;
    }
    if (main_->Remaining() || call_->Remaining() || jump_->Remaining() || rc_.Remaining()) return SZ_ERROR_DATA;
    if (!Bcj2Dec_IsMaybeFinished_code(&dec_)) return SZ_ERROR_DATA;
    // The inner coders then check their own ends, in the order main, call, jump, stopping at the
    // first error.
    SRes res = main_->Finish();
    if (res == SZ_OK) res = call_->Finish();
    if (res == SZ_OK) res = jump_->Finish();
    return res;
  }

 private:
  // One call of the decoder; the range-coder bytes it used are taken off the packed input.
  SRes DecodeStep() {
    // A null range-coder window means nothing was loaded, so there is nothing to take off rc_.
    const Byte* rcBefore = dec_.bufs[BCJ2_STREAM_RC];
    const SRes res = Bcj2Dec_Decode(&dec_);
    if (rcBefore) rc_.Skip(static_cast<size_t>(dec_.bufs[BCJ2_STREAM_RC] - rcBefore));
    // An exhausted range-coder window is reset to null, so the next Refill loads fresh bytes from
    // rc_ and DecodeStep skips nothing until then.
    if (dec_.bufs[BCJ2_STREAM_RC] == dec_.lims[BCJ2_STREAM_RC]) {
      dec_.bufs[BCJ2_STREAM_RC] = dec_.lims[BCJ2_STREAM_RC] = nullptr;
    }
    return res;
  }

  // New bytes for the stream the decoder waits for; running out of one is damaged data.
  SRes Refill(unsigned stream) {
    // The decoder is waiting on a stream whose window still has bytes, which only a damaged stream
    // can cause.
    if (dec_.bufs[stream] != dec_.lims[stream]) return SZ_ERROR_DATA;  // it stopped with input left
    if (stream == BCJ2_STREAM_RC) {
      if (rc_.Remaining() == 0) return SZ_ERROR_DATA;
      const Byte* data;
      size_t available;
      const SRes res = rc_.Look(&data, &available);
      if (res != SZ_OK) return res;
      // Packed bytes are still declared but the reader returned none: the archive ends early.
      if (available == 0) return SZ_ERROR_INPUT_EOF;
      dec_.bufs[stream] = data;
      dec_.lims[stream] = data + available;
      return SZ_OK;
    }
    ByteSource* source = stream == BCJ2_STREAM_MAIN ? main_.get() : stream == BCJ2_STREAM_CALL ? call_.get() : jump_.get();
    Byte* buffer = stream == BCJ2_STREAM_MAIN ? mainBuffer_.get()
                   : stream == BCJ2_STREAM_CALL ? callBuffer_.get()
                                                : jumpBuffer_.get();
    const size_t capacity = stream == BCJ2_STREAM_MAIN ? kBcj2MainBuffer : kBcj2SideBuffer;
    // The decoder asks for more of a stream that has already ended, so the data does not match its
    // sizes.
    if (source->Remaining() == 0) return SZ_ERROR_DATA;
    // The call and jump streams are read in whole 4-byte words: fill the buffer completely, or to
    // the stream's end (whose length is a multiple of 4).
    size_t filled = 0;
    while (filled < capacity && source->Remaining() > 0) {
      size_t count = capacity - filled;
      const SRes res = source->Read(buffer + filled, &count);
      if (res != SZ_OK) return res;
      if (count == 0) return SZ_ERROR_DATA;
      filled += count;
      // The main stream is taken after one read, because the decoder accepts main bytes in any
      // count.
      if (stream == BCJ2_STREAM_MAIN) break;
    }
    dec_.bufs[stream] = buffer;
    dec_.lims[stream] = buffer + filled;
    return SZ_OK;
  }

  std::unique_ptr<ByteSource> main_;
  std::unique_ptr<ByteSource> call_;
  std::unique_ptr<ByteSource> jump_;
  PackReader rc_;
  UniqueHeapBlock mainBuffer_;
  UniqueHeapBlock callBuffer_;
  UniqueHeapBlock jumpBuffer_;
  CBcj2Dec dec_;
};

bool IsMainMethod(UInt32 id) { return id == kCopy || id == kLzma || id == kLzma2; }

}  // namespace

SRes OpenFolderSource(const CSzArEx* db, UInt32 folderIndex, const ArchiveInput& input,
                      std::unique_ptr<ByteSource>* source) {
  const CSzAr* ar = &db->db;
  CSzData coders;
  // The coder bytes of folder i lie between offsets i and i+1; props keeps their start as the base
  // for each coder's PropsOffset.
  coders.Data = ar->CodersData + ar->FoCodersOffsets[folderIndex];
  coders.Size = ar->FoCodersOffsets[folderIndex + 1] - ar->FoCodersOffsets[folderIndex];
  const Byte* props = coders.Data;
  CSzFolder folder;
  SRes res = SzGetNextFolderItem(&folder, &coders);
  if (res != SZ_OK) return res;
  // The parse must use every coder byte of the folder, and its main unpack stream must agree with
  // the table in the archive.
  if (coders.Size != 0 || folder.UnpackStream != ar->FoToMainUnpackSizeIndex[folderIndex]) return SZ_ERROR_FAIL;

  const UInt64* unpackSizes = ar->CoderUnpackSizes + ar->FoToCoderUnpackSizes[folderIndex];
  const UInt64* packPositions = ar->PackPositions + ar->FoStartPackStreamIndex[folderIndex];
  const UInt64 base = db->dataPos;
  // Pack positions are relative to dataPos. A pack stream's size is the difference to the next
  // position, so position i+1 must exist for each stream used.
  auto packStart = [&](UInt32 i) { return base + packPositions[i]; };
  auto packSize = [&](UInt32 i) { return packPositions[i + 1] - packPositions[i]; };
  const UInt64 folderSize = SzAr_GetFolderUnpackSize(ar, folderIndex);

  // Three shapes are accepted: a single main coder, a main coder followed by a BCJ or ARM filter,
  // and the four-coder BCJ2 layout. Each shape has a main method as coder 0.
  if (!IsMainMethod(folder.Coders[0].MethodID)) return SZ_ERROR_UNSUPPORTED;
  if (folder.NumCoders == 1) {
    // One coder takes one pack stream, stream 0, with no bonds.
    if (folder.NumPackStreams != 1 || folder.PackStreams[0] != 0 || folder.NumBonds != 0) return SZ_ERROR_UNSUPPORTED;
    return OpenMainCoder(folder.Coders[0], props, input, packStart(0), packSize(0), folderSize, source);
  }
  if (folder.NumCoders == 2) {
    const CSzCoderInfo& filter = folder.Coders[1];
    // The filter has one stream and one bond, exactly as checked here, and the main coder reads
    // pack stream 0.
    if (filter.NumStreams != 1 || folder.NumPackStreams != 1 || folder.PackStreams[0] != 0 || folder.NumBonds != 1 ||
        folder.Bonds[0].InIndex != 1 || folder.Bonds[0].OutIndex != 0) {
      return SZ_ERROR_UNSUPPORTED;
    }
    if ((filter.MethodID != kBcj && filter.MethodID != kArm) || filter.PropsSize != 0) return SZ_ERROR_UNSUPPORTED;
    // A filter keeps the length, so the main coder's output must equal the folder's size.
    if (unpackSizes[0] != folderSize) return SZ_ERROR_DATA;
    std::unique_ptr<ByteSource> inner;
    res = OpenMainCoder(folder.Coders[0], props, input, packStart(0), packSize(0), unpackSizes[0], &inner);
    if (res != SZ_OK) return res;
    auto filtered = std::unique_ptr<ByteSource>(new (std::nothrow)
                                                    BranchFilterSource(std::move(inner), filter.MethodID == kBcj));
    if (!filtered) return SZ_ERROR_MEM;
    *source = std::move(filtered);
    return SZ_OK;
  }
  if (folder.NumCoders == 4) {
    if (!IsMainMethod(folder.Coders[1].MethodID) || !IsMainMethod(folder.Coders[2].MethodID) ||
        folder.Coders[3].MethodID != kBcj2) {
      return SZ_ERROR_UNSUPPORTED;
    }
    // Only this exact stream and bond layout is decoded; any other arrangement of the same four
    // coders is refused.
    if (folder.NumPackStreams != 4 || folder.PackStreams[0] != 2 || folder.PackStreams[1] != 6 ||
        folder.PackStreams[2] != 1 || folder.PackStreams[3] != 0 || folder.NumBonds != 3 ||
        folder.Bonds[0].InIndex != 5 || folder.Bonds[0].OutIndex != 0 || folder.Bonds[1].InIndex != 4 ||
        folder.Bonds[1].OutIndex != 1 || folder.Bonds[2].InIndex != 3 || folder.Bonds[2].OutIndex != 2) {
      return SZ_ERROR_UNSUPPORTED;
    }
    // Coder 2 (pack stream 0) gives the main stream, coder 1 (pack stream 2) the calls, coder 0
    // (pack stream 3) the jumps; pack stream 1 is the range coder's.
    std::unique_ptr<ByteSource> main, call, jump;
    // Each coder's unpacked size comes from its own entry, and Bcj2Source::Init checks that they
    // add up to folderSize.
    res = OpenMainCoder(folder.Coders[2], props, input, packStart(0), packSize(0), unpackSizes[2], &main);
    if (res == SZ_OK) res = OpenMainCoder(folder.Coders[1], props, input, packStart(2), packSize(2), unpackSizes[1], &call);
    if (res == SZ_OK) res = OpenMainCoder(folder.Coders[0], props, input, packStart(3), packSize(3), unpackSizes[0], &jump);
    if (res != SZ_OK) return res;
    auto bcj2 = std::unique_ptr<Bcj2Source>(new (std::nothrow) Bcj2Source);
    if (!bcj2) return SZ_ERROR_MEM;
    res = bcj2->Init(std::move(main), std::move(call), std::move(jump), input, packStart(1), packSize(1), folderSize);
    if (res != SZ_OK) return res;
    *source = std::move(bcj2);
    return SZ_OK;
  }
  return SZ_ERROR_UNSUPPORTED;
}

}  // namespace qel
