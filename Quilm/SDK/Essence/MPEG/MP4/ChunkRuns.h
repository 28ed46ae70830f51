#pragma once

// Runs of chunks that hold the same number of samples: how a sample table
// ('stsc') describes its chunks, and how the chunk map and the movie writer
// hold them. One rule forms them from per-chunk sample counts, so a table
// written from a map reads back as the same runs.

#include <cstdint>
#include <utility>
#include <vector>

namespace Quilm::SDK::Essence::MPEG {

struct ChunkRun {
  // Field names match the 'stsc' entry's and the map's check texts; they
  // are fixed by the interface and must not be "corrected".
  std::uint32_t firstChunck;       // numbered from 1
  std::uint32_t samplesPerChunck;  // every chunk up to the next run's first
};

// Appends chunks one at a time, opening a run only where the sample count
// changes: the fewest runs that describe the chunks.
class ChunkRunBuilder {
 public:
  void addChunk(std::uint32_t samples) {
    ++chunks_;
    if (runs_.empty() || runs_.back().samplesPerChunck != samples) runs_.push_back(ChunkRun{chunks_, samples});
  }
  std::uint32_t chunkCount() const { return chunks_; }
  const std::vector<ChunkRun>& runs() const { return runs_; }
  std::vector<ChunkRun> take() { return std::move(runs_); }

 private:
  std::vector<ChunkRun> runs_;
  std::uint32_t chunks_ = 0;
};

}  // namespace Quilm::SDK::Essence::MPEG
