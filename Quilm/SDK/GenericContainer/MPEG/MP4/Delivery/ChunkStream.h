#pragma once

// Internal to the reader module: the chunk index's chunks in file order,
// handed out a block at a time. Each run's chunks are decoded into a small
// block of their own; the blocks are merged, and where the runs take turns
// in a repeating order, whole periods of turns are laid out at once and
// then checked, the merge taking over where the order breaks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/InterleavePattern.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/RunDecoder.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class ChunkStream {
 public:
  // Whether the index has few enough runs to be walked this way.
  static bool suits(const ChunkIndex& index) { return index.runCount() <= InterleavePattern::MOST_LANES; }

  // The chunks from the first at or after `from` on; when bounded, up to,
  // not including, the first at or after `to`. Of an offset several runs
  // hold, the earliest run's chunk.
  ChunkStream(const ChunkIndex& index, std::uint64_t from, bool bounded, std::uint64_t to);

  // Fills out with the next chunks; how many, 0 once none is left.
  std::size_t fill(Chunk* out, std::size_t room);
  // The offset of the next chunk; unset once none is left.
  std::optional<std::uint64_t> nextOffset();

 private:
  // One run's decoded chunks not yet handed out: from `at` up to `held`.
  struct Lane {
    ChunkIndex::RunDecoder decoder;
    std::size_t at = 0;
    std::size_t held = 0;
  };

  // Decodes more of every lane running low, and lets go of lanes done.
  void topUp();
  // Whole periods of the pattern, checked; 0 when none fits, and `broke`
  // set when the chunks did not follow it.
  std::size_t followPattern(Chunk* out, std::size_t room, bool& broke);
  // Up to `most` chunks by comparing the lanes' next offsets.
  std::size_t merge(Chunk* out, std::size_t room, std::size_t most);

  std::vector<Lane> lanes_;
  std::vector<DecodedChunks> blocks_;  // one per lane
  InterleavePattern pattern_;
  std::size_t mergeStretch_;  // chunks merged before the pattern is looked for
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
