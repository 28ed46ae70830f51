#pragma once

// Internal to the reader module: delivery of the chunk index's chunks, in
// file order, from a cursor to an end, and while frames are selected only
// the chunks that hold each track's selected samples.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Quilm/SDK/DataIO/DataSource.h"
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
  void setStart(const Cursor& from) { curEditBlock_ = from; }
  const Cursor& start() const { return curEditBlock_; }
  // Delivers every chunk of the range as it stands.
  void endSelection() {
    selecting_ = false;
    selectedChunks_.clear();
    selectedRuns_.clear();
  }
  // Delivers, from `from` up to `to`, only each track's selected chunks.
  void setSelection(SelectedChunks selected, const Cursor& from, const Cursor& to);

  void nextEditBlock(EditBlock& editBlock);
  bool nextChunk(Chunk& chunk);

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
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
