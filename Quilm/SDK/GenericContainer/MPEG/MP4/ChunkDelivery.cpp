/*
 * Hands out the chunks of the index one at a time in offset order, from a current cursor up to an
 * end cursor. nextChunk describes a chunk, while nextEditBlock opens a value over its bytes; both
 * advance the same cursor, so a chunk taken through one is not given by the other. Each first asks
 * atDeliverableChunk, which steps over chunks outside the selection. Sealing the index is followed
 * by afterSeal, which places both cursors anew.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkDelivery.h"

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/KLV/Value.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkDelivery";

}  // namespace

void ChunkDelivery::afterSeal(bool wholeRange) {
  // A cursor at the end has no chunk to read an offset from, so this is tested before either is
  // dereferenced; the 0 put in its place is not looked up.
  const bool curAtEnd = curEditBlock_.atEnd();
  const bool endAtEnd = endEditBlock_.atEnd();
  const std::uint64_t curKey = curAtEnd ? 0 : curEditBlock_->first;
  const std::uint64_t endKey = endAtEnd ? 0 : endEditBlock_->first;
  if (wholeRange) {
    setRange(offsetToEditBlock_.begin(), offsetToEditBlock_.end());
    return;
  }
  // With a former offset of 500 and chunks now at 400 and 600, delivery resumes at 600. An end
  // cursor that was at the end takes in chunks added since.
  curEditBlock_ = curAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(curKey);
  endEditBlock_ = endAtEnd ? offsetToEditBlock_.end() : offsetToEditBlock_.lowerBound(endKey);
}

void ChunkDelivery::setRange(const Cursor& from, const Cursor& to) {
  selecting_ = false;
  curEditBlock_ = from;
  endEditBlock_ = to;
}

void ChunkDelivery::setSelection(SelectedChunks selected, const Cursor& from, const Cursor& to) {
  selecting_ = true;
  selectedChunks_ = std::move(selected);
  curEditBlock_ = from;
  endEditBlock_ = to;
}

// Moves the cursor to the next chunk to deliver; false when none is left.
bool ChunkDelivery::atDeliverableChunk() {
  // Both bounds are inclusive: a range of 100 to 300 delivers the chunks at 100 and 300. A track
  // absent from the map has all its chunks skipped.
  while (selecting_ && curEditBlock_ != endEditBlock_ && !curEditBlock_.atEnd()) {
    const auto range = selectedChunks_.find(curEditBlock_->second.trackId);
    const std::uint64_t offset = curEditBlock_->first;
    if (range != selectedChunks_.end() && offset >= range->second.first && offset <= range->second.second) break;
    ++curEditBlock_;
  }
  // A cursor that started beyond endEditBlock_ never equals it, so the atEnd test is what stops
  // that walk.
  return !(curEditBlock_ == endEditBlock_ || curEditBlock_.atEnd());
}

bool ChunkDelivery::nextChunk(MP4Reader::Chunk& chunk) {
  if (!atDeliverableChunk()) return false;
  chunk.trackId = curEditBlock_->second.trackId;
  chunk.sampleCount = curEditBlock_->second.sampleCount;
  chunk.offset = curEditBlock_->first;
  chunk.size = curEditBlock_->second.size;
  chunk.bytesPerSample = offsetToEditBlock_.bytesPerSample(curEditBlock_);
  ++curEditBlock_;
  return true;
}

// The end of delivery shows as an empty value with track ID and sample count 0.
void ChunkDelivery::nextEditBlock(MP4Reader::EditBlock& editBlock) {
  editBlock.trackId = 0;
  editBlock.sampleCount = 0;
  editBlock.value.reset();
  if (!atDeliverableChunk()) return;

  const EditBlockSample& chunk = curEditBlock_->second;
  editBlock.trackId = chunk.trackId;
  editBlock.sampleCount = chunk.sampleCount;
  source_.seek(curEditBlock_->first);
  QUILM_CHECK(kSource, Cause::Internal, source_.absoluteOffset() == curEditBlock_->first, "source_.absoluteOffset () == curEditBlock_ -> first");
  editBlock.value.reset(new KLV::Value(source_, chunk.size));
  QUILM_CHECK(kSource, Cause::Internal, editBlock.value->absoluteOffset() == source_.absoluteOffset(), "editBlock.value -> absoluteOffset () == source_.absoluteOffset ()");
  // Advancing comes last: if the seek, a check or the new value throws, this chunk is still the
  // next one.
  ++curEditBlock_;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
