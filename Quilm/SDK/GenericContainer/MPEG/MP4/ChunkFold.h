#pragma once

// Internal to the reader module: the fold of one track's sample tables into
// its chunks and frames, over plain tables, so that it can be tested (and
// reasoned about) without any bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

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
  // The frame at indexInChunk of the chunk at position `chunk` (from 0)
  // among the fold's chunks.
  virtual void frame(std::uint64_t chunk, std::uint64_t chunkOffset, std::uint32_t indexInChunk) = 0;
  virtual void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) = 0;

 protected:
  ~ChunkSink() = default;
};

inline constexpr const char* FOLD_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold";

// Walks the chunks that the offsets list, giving each the sample count of
// its sample-to-chunk run and the sum of its samples' sizes times the byte
// factor. Throws the reader's errors for runs and sizes that disagree.
// Returns how many frames without size entries it gave. The reader
// instantiates it with its own final sink, so the per-sample calls are direct.
template <typename Sink>
std::uint64_t foldInto(const SampleTables& tables, Sink& sink) {
  using Cause = FailureCause;
  const auto& offsets = tables.chunkOffsets;
  const std::uint64_t chunkCount = offsets.size();
  const auto& runs = tables.runs;
  if (runs.empty()) {
    if (chunkCount == 0) return 0;
    QUILM_FAIL(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, L"SampleToChunckBox holds no entries.");
  }

  auto nextSamplesToChunckIt = runs.begin();
  const auto samplesToChunckEnd = runs.end();
  QUILM_ENFORCE(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, nextSamplesToChunckIt->firstChunck == 1, "nextSamplesToChunckIt -> firstChunck == 1", "First field in the SampleToChunckBox does not refer to first chunck.");
  std::uint32_t samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
  ++nextSamplesToChunckIt;
  std::uint64_t nextSwitchChunck =
      nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;

  // The track's chunks, one per offset read (no count of the file's is trusted).
  sink.beginChunks(offsets.size());

  auto entriesSizeIt = tables.sampleSizes.cbegin();
  const auto entriesSizeEnd = tables.sampleSizes.cend();
  const bool sizesPerSample = tables.commonSampleSize == 0;
  auto chunckOffsetIt = offsets.cbegin();
  std::uint64_t unbackedFrames = 0;

  for (std::uint64_t chunck = 1; chunck <= chunkCount; ++chunck) {
    if (chunck == nextSwitchChunck && nextSamplesToChunckIt != samplesToChunckEnd) {
      samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
      ++nextSamplesToChunckIt;
      nextSwitchChunck = nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;
    }
    const std::uint64_t offset = *chunckOffsetIt;
    ++chunckOffsetIt;
    std::uint64_t byteCount = 0;
    if (!sizesPerSample) {
      byteCount = std::uint64_t(tables.commonSampleSize) * samplesPerChunck;
      if (tables.samplesAreFrames) {
        unbackedFrames += samplesPerChunck;
        QUILM_ENFORCE(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, unbackedFrames <= tables.frameBudget, "unbackedFrames <= tables.frameBudget", L"SampleSizeBox claims more frames than the file holds bytes.");
        for (std::uint32_t k = 0; k < samplesPerChunck; ++k) sink.frame(chunck - 1, offset, k);
      }
    } else {
      for (std::uint32_t k = 0; k < samplesPerChunck; ++k) {
        QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, entriesSizeIt != entriesSizeEnd, "entriesSizeIt != entriesSizeEnd");
        byteCount += *entriesSizeIt;
        ++entriesSizeIt;
        if (tables.samplesAreFrames) sink.frame(chunck - 1, offset, k);
      }
    }
    // Sizes wrap modulo 2^64 rather than overflow; a chunk that large cannot
    // lie in any file, and the host finds that out when it reads the value.
    sink.chunk(offset, tables.byteFactor * byteCount, samplesPerChunck);
  }

  QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, nextSamplesToChunckIt == samplesToChunckEnd, "nextSamplesToChunckIt == samplesToChunckEnd");
  QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, entriesSizeIt == entriesSizeEnd, "entriesSizeIt == entriesSizeEnd");
  return unbackedFrames;
}

// The fold for any sink.
inline std::uint64_t foldChunks(const SampleTables& tables, ChunkSink& sink) { return foldInto(tables, sink); }

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
