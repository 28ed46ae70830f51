#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkDelivery.h"

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/KLV/Value.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkDelivery";
// Chunks a stream decodes ahead of delivery.
constexpr std::size_t PENDING = 256;

}  // namespace

void ChunkDelivery::settle() {
  if (!stream_) return;
  std::optional<std::uint64_t> next;
  if (pendingAt_ != pendingEnd_) {
    next = pending_[pendingAt_].offset;
  } else {
    next = stream_->nextOffset();
  }
  // A stream done stands where the cursor's walk would have stopped.
  if (next) {
    curEditBlock_ = offsetToEditBlock_.lowerBound(*next);
  } else {
    curEditBlock_ = streamBounded_ ? endEditBlock_ : offsetToEditBlock_.end();
  }
  dropStream();
}

bool ChunkDelivery::streaming() {
  if (stream_) return true;
  if (selecting_ || curEditBlock_.atEnd() || !ChunkStream::suits(offsetToEditBlock_)) return false;
  // The cursor's walk stops at the end's position only when it reaches it:
  // from beyond it, it goes on to the index's end.
  const std::uint64_t from = curEditBlock_.offset();
  streamBounded_ = !endEditBlock_.atEnd() && endEditBlock_.offset() >= from;
  stream_.emplace(offsetToEditBlock_, from, streamBounded_, streamBounded_ ? endEditBlock_.offset() : 0);
  pending_.resize(PENDING);
  pendingAt_ = pendingEnd_ = 0;
  return true;
}

void ChunkDelivery::afterSeal(bool wholeRange) {
  // The position was settled before the index changed.
  dropStream();
  const bool curAtEnd = curEditBlock_.atEnd();
  const bool endAtEnd = endEditBlock_.atEnd();
  const std::uint64_t curKey = curAtEnd ? 0 : curEditBlock_.offset();
  const std::uint64_t endKey = endAtEnd ? 0 : endEditBlock_.offset();
  if (wholeRange) {
    setRange(offsetToEditBlock_.begin(), offsetToEditBlock_.end());
    return;
  }
  // Runs may have been added: the selection follows their tracks.
  if (selecting_) rangesByRun();
  curEditBlock_ = curAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(curKey);
  endEditBlock_ = endAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(endKey);
}

void ChunkDelivery::setRange(const Cursor& from, const Cursor& to) {
  dropStream();
  selecting_ = false;
  curEditBlock_ = from;
  endEditBlock_ = to;
}

void ChunkDelivery::setSelection(SelectedChunks selected, const Cursor& from, const Cursor& to) {
  dropStream();
  selecting_ = true;
  selectedChunks_ = std::move(selected);
  rangesByRun();
  curEditBlock_ = from;
  endEditBlock_ = to;
}

void ChunkDelivery::rangesByRun() {
  selectedRuns_.assign(offsetToEditBlock_.runCount(), RunRange());
  for (std::size_t run = 0; run < selectedRuns_.size(); ++run) {
    const auto range = selectedChunks_.find(offsetToEditBlock_.trackIdOf(run));
    if (range != selectedChunks_.end()) selectedRuns_[run] = {range->second.first, range->second.second};
  }
}

// Moves the cursor to the next chunk of a selected range, or to the end.
void ChunkDelivery::skipUnselected() {
  while (!curEditBlock_.atEnd() && curEditBlock_ != endEditBlock_) {
    const std::uint64_t offset = curEditBlock_.offset();
    const RunRange& range = selectedRuns_[curEditBlock_.runNumber()];
    if (offset >= range.first && offset <= range.last) return;
    ++curEditBlock_;
  }
}

bool ChunkDelivery::nextChunkFromAnew(Chunk& chunk) {
  if (!streaming()) return cursorNextChunk(chunk);
  const Chunk* next = peekStream();
  if (next == nullptr) return false;
  chunk = *next;
  ++pendingAt_;
  return true;
}

std::size_t ChunkDelivery::nextChunks(Chunk* out, std::size_t capacity) {
  std::size_t filled = 0;
  if (!streaming()) {
    while (filled < capacity && cursorNextChunk(out[filled])) ++filled;
    return filled;
  }
  for (; filled < capacity && pendingAt_ != pendingEnd_; ++filled) out[filled] = pending_[pendingAt_++];
  if (filled < capacity) filled += stream_->fill(out + filled, capacity - filled);
  return filled;
}

bool ChunkDelivery::cursorNextChunk(Chunk& chunk) {
  if (!atDeliverableChunk()) return false;
  const EditBlockSample sample = curEditBlock_.chunk();
  chunk.trackId = sample.trackId;
  chunk.sampleCount = sample.sampleCount;
  chunk.offset = sample.offset;
  chunk.size = sample.size;
  chunk.bytesPerSample = curEditBlock_.bytesPerSample(sample.size, sample.sampleCount);
  ++curEditBlock_;
  return true;
}

void ChunkDelivery::nextEditBlockFromAnew(EditBlock& editBlock) {
  if (!streaming()) {
    cursorNextEditBlock(editBlock);
    return;
  }
  const Chunk* next = peekStream();
  if (next != nullptr) {
    giveEditBlock(*next, editBlock);
    return;
  }
  editBlock.trackId = 0;
  editBlock.sampleCount = 0;
  editBlock.value.reset();
}

inline void ChunkDelivery::makeEditBlock(const EditBlockSample& sample, EditBlock& editBlock) {
  editBlock.trackId = sample.trackId;
  editBlock.sampleCount = sample.sampleCount;
  source_.seek(sample.offset);
  // The expression text is fixed by the interface and must not be "corrected".
  QUILM_CHECK(kSource, Cause::Internal, source_.absoluteOffset() == sample.offset, "source_.absoluteOffset () == curEditBlock_ -> first");
  editBlock.value.reset(new KLV::Value(source_, sample.size));
  // The expression text is fixed by the interface and must not be "corrected".
  QUILM_CHECK(kSource, Cause::Internal, editBlock.value->absoluteOffset() == source_.absoluteOffset(), "editBlock.value -> absoluteOffset () == source_.absoluteOffset ()");
}

void ChunkDelivery::giveEditBlock(const Chunk& chunk, EditBlock& editBlock) {
  // The chunk is read whole before the host's calls, as the cursor's is;
  // it stays the next one until its value is made.
  const EditBlockSample sample{chunk.trackId, chunk.offset, chunk.size, chunk.sampleCount, 0};
  editBlock.trackId = 0;
  editBlock.sampleCount = 0;
  editBlock.value.reset();
  makeEditBlock(sample, editBlock);
  ++pendingAt_;
}

void ChunkDelivery::cursorNextEditBlock(EditBlock& editBlock) {
  editBlock.trackId = 0;
  editBlock.sampleCount = 0;
  editBlock.value.reset();
  if (!atDeliverableChunk()) return;

  // The chunk is read whole before the host's calls, which the compiler
  // cannot see through: read after them, every load of the cursor's lane
  // would be made again.
  const EditBlockSample sample = curEditBlock_.chunk();
  makeEditBlock(sample, editBlock);
  ++curEditBlock_;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
