#pragma once

// Internal to the reader module: the one numbering of the movie's frames.
// Frame n is the n-th video sample mapped, across the video tracks in
// loading order; each records where its chunk is stored, so nothing finds a
// frame's chunk again by searching an offset.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkIndex.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct FrameToChunckInfo {
  std::uint32_t run;            // the chunk's run in the chunk index
  std::uint32_t indexInChunck;  // the frame's position among its chunk's samples
  std::uint64_t chunk;          // the chunk's position in its run
};

class FrameIndex {
 public:
  std::uint64_t size() const { return frames_.size(); }
  bool empty() const { return frames_.empty(); }
  const FrameToChunckInfo& operator[](std::uint64_t frame) const { return frames_[frame]; }
  ChunkPlace chunkOf(std::uint64_t frame) const { return {frames_[frame].run, frames_[frame].chunk}; }

  void add(std::size_t run, std::uint64_t chunk, std::uint32_t indexInChunk) {
    // Filled in place: a padded temporary would be copied through the stack
    // with a partial store, which stalls on every frame.
    FrameToChunckInfo& frame = frames_.emplace_back();
    frame.run = static_cast<std::uint32_t>(run);
    frame.indexInChunck = indexInChunk;
    frame.chunk = chunk;
  }

  // Follows the chunks that sealing the chunk index moved, for the frames
  // from `first` on (those of the runs just sealed).
  void relocate(const std::vector<RunRelocation>& moved, std::uint64_t first) {
    if (moved.empty()) return;
    std::map<std::size_t, const std::vector<ChunkPlace>*> byRun;
    for (const RunRelocation& run : moved) byRun[run.run] = &run.placeOf;
    for (std::uint64_t f = first; f < frames_.size(); ++f) {
      FrameToChunckInfo& frame = frames_[f];
      const auto found = byRun.find(frame.run);
      // A frame of a chunk its table never completed (the fold stopped in
      // it) names no stored chunk, before or after.
      if (found == byRun.end() || frame.chunk >= found->second->size()) continue;
      const ChunkPlace place = (*found->second)[frame.chunk];
      frame.run = static_cast<std::uint32_t>(place.run);
      frame.chunk = place.chunk;
    }
  }

 private:
  Templates::GrowableArray<FrameToChunckInfo> frames_;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
