#pragma once

// Internal to the reader module: which bytes of a delivered chunk a
// selection of frames copies. Each track's selected samples are a range of
// its sample numbers; a chunk's first sample number is found by walking
// its run forward from the chunk asked before, so that asking for every
// delivered chunk in order costs a step per chunk.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleLocator.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class SelectedBytes {
 public:
  // The samples `selection` copies of each of its tracks; PCM tracks are
  // trimmed to whole sample frames even where all of a chunk is selected.
  void select(const FrameSelection& selection, const TrackDetailsMap& details);
  void clear();

  // Of a chunk as delivery gave it: from its first selected sample on, the
  // bytes of its selected samples. Unset outside a selection, for a track
  // it has no sample of, and where the samples cannot be placed.
  std::optional<SampleBytes> of(const Chunk& chunk, const MovieMap& map, SampleLocator& locator);

 private:
  struct Range {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool pcm = false;
  };
  // Where the walk of one run stands: its chunk, and the track's samples before it.
  struct RunPosition {
    std::optional<ChunkIndex::RunWalk> walk;
    std::uint64_t samplesBefore = 0;
  };
  std::uint64_t firstSampleOf(const ChunkPlace& place, const Timeline& track, const MovieMap& map);

  std::map<std::uint32_t, Range> ranges_;
  std::map<std::size_t, RunPosition> runs_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
