#pragma once

// Internal to the reader module: the fold of one track's sample tables into
// its chunks and frames, over plain tables, so that it can be tested (and
// reasoned about) without any bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm {
namespace SDK {
namespace GenericContainer {
namespace MPEG {
namespace MP4 {
namespace detail {

// What the fold needs of 'stsc', 'stsz' and 'stco'/'co64', as read.
struct SampleTables {
  const std::vector<Essence::MPEG::MP4SampleToChunckBox::SampleToChunckInfo>& runs;
  std::uint32_t commonSampleSize;  // 0: the sizes are listed per sample
  const Templates::GrowableArray<std::uint32_t>& sampleSizes;
  const Templates::GrowableArray<std::uint64_t>& chunkOffsets;
  std::uint64_t byteFactor;  // bytes per sample-table unit (PCM frames counted as units)
  bool samplesAreFrames;     // a video track: each sample is a frame of the frame map
  // How many frames without a size entry of their own (common sizes) the fold
  // may give: they cost no bytes in the tables, so the caller bounds them.
  std::uint64_t frameBudget;
};

// Receives the fold's results in chunk order: the number of chunks once,
// before the first; then each chunk, preceded by its frames when its
// samples are frames.
class ChunkSink {
 public:
  virtual void beginChunks(std::size_t chunkCount) = 0;
  virtual void frame(std::uint64_t chunkOffset, std::uint32_t indexInChunk) = 0;
  virtual void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) = 0;

 protected:
  ~ChunkSink() = default;
};

// Walks the chunks that the offsets list, giving each the sample count of
// its sample-to-chunk run and the sum of its samples' sizes times the byte
// factor. Throws the reader's errors for runs and sizes that disagree.
// Returns how many frames without size entries it gave.
std::uint64_t foldChunks(const SampleTables& tables, ChunkSink& sink);

}  // namespace detail
}  // namespace MP4
}  // namespace MPEG
}  // namespace GenericContainer
}  // namespace SDK
}  // namespace Quilm
