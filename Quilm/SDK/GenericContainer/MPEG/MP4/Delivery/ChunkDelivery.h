#pragma once

// Internal to the reader module: delivery of the chunk index's chunks, in
// file order, from a cursor to an end, and while frames are selected only
// the chunks that hold each track's selected samples. Without a selection
// the chunks come from a stream that decodes them a block at a time; the
// cursor stands for the position again whenever anything else reads or
// moves it.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkStream.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class ChunkDelivery {
 public:
  using Cursor = ChunkIndex::Cursor;
  // Per track ID, the offsets of the first and the last chunk to deliver.
  using SelectedChunks = std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>;

  ChunkDelivery(DataIO::RandomAccessDataSource& source, const ChunkIndex& chunks)
      : source_(source), offsetToEditBlock_(chunks) {}

  // After the chunk index was sealed: every chunk, or the range by the
  // offsets it had.
  void afterSeal(bool wholeRange);
  // Delivers from `from` up to, not including, `to`; every chunk of it.
  void setRange(const Cursor& from, const Cursor& to);
  void setStart(const Cursor& from) {
    dropStream();
    curEditBlock_ = from;
  }
  const Cursor& start() {
    settle();
    return curEditBlock_;
  }
  // Puts the position back in the cursor and lets the stream go: before
  // the chunk index changes, which the stream reads.
  void settle();
  // Delivers every chunk of the range as it stands.
  void endSelection() {
    selecting_ = false;
    selectedChunks_.clear();
    selectedRuns_.clear();
  }
  // Delivers, from `from` up to `to`, only each track's selected chunks.
  void setSelection(SelectedChunks selected, const Cursor& from, const Cursor& to);

  void nextEditBlock(EditBlock& editBlock) {
    if (stream_ && pendingAt_ != pendingEnd_) {
      giveEditBlock(pending_[pendingAt_], editBlock);
      return;
    }
    nextEditBlockFromAnew(editBlock);
  }
  // The chunk decoded ahead is taken here; the rest is out of line.
  bool nextChunk(Chunk& chunk) {
    if (stream_ && pendingAt_ != pendingEnd_) {
      chunk = pending_[pendingAt_++];
      return true;
    }
    return nextChunkFromAnew(chunk);
  }
  // The next chunks, as many as fit; how many.
  std::size_t nextChunks(Chunk* out, std::size_t capacity);

 private:
  // The offsets of the first and the last chunk of one run to deliver; a
  // run none of whose chunks are selected has an empty range.
  struct RunRange {
    std::uint64_t first = 1;
    std::uint64_t last = 0;
  };

  bool atDeliverableChunk() {
    if (selecting_) skipUnselected();
    return !curEditBlock_.atEnd() && curEditBlock_ != endEditBlock_;
  }
  void skipUnselected();
  // nextChunk and nextEditBlock once the chunks decoded ahead are used up,
  // or without them.
  bool nextChunkFromAnew(Chunk& chunk);
  void nextEditBlockFromAnew(EditBlock& editBlock);
  // The host's value of the chunk decoded ahead, which is then delivered.
  void giveEditBlock(const Chunk& chunk, EditBlock& editBlock);
  // The cursor's walk, chunk by chunk: while selecting, and over an index
  // of more runs than a stream takes.
  bool cursorNextChunk(Chunk& chunk);
  void cursorNextEditBlock(EditBlock& editBlock);
  // The host's steps for one chunk, read whole before them: the source
  // moved to it, both position checks, a new value over its bytes.
  [[gnu::always_inline]] inline void makeEditBlock(const EditBlockSample& sample, EditBlock& editBlock);
  // Whether delivery reads the stream, starting it where the cursor stands
  // when it can.
  bool streaming();
  // The next chunk of the stream, decoded ahead; null once none is left.
  const Chunk* peekStream() {
    if (pendingAt_ == pendingEnd_) {
      pendingEnd_ = stream_->fill(pending_.data(), pending_.size());
      pendingAt_ = 0;
      if (pendingEnd_ == 0) return nullptr;
    }
    return &pending_[pendingAt_];
  }
  void dropStream() {
    stream_.reset();
    pendingAt_ = pendingEnd_ = 0;
  }
  // The selected ranges by run, from those by track.
  void rangesByRun();

  DataIO::RandomAccessDataSource& source_;
  const ChunkIndex& offsetToEditBlock_;  // name fixed by the interface; must not be "corrected"
  Cursor curEditBlock_;  // the next chunk to deliver; name fixed by the interface, must not be "corrected"
  Cursor endEditBlock_;  // where delivery ends; name fixed by the interface, must not be "corrected"
  bool selecting_ = false;
  // While selecting: the ranges by track, and by run the range of its
  // track, which delivery reads.
  SelectedChunks selectedChunks_;
  std::vector<RunRange> selectedRuns_;
  // While streaming: the stream, whether it ends at endEditBlock_ (else
  // at the index's end), and the chunks it gave that are still to deliver.
  std::optional<ChunkStream> stream_;
  bool streamBounded_ = false;
  std::vector<Chunk> pending_;
  std::size_t pendingAt_ = 0;
  std::size_t pendingEnd_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
