#pragma once

// Internal to the reader module: the fold of one track's sample tables into
// its chunks and frames, over entry sources (a table held in memory, or
// read from the file a slice at a time), so that it can be tested (and
// reasoned about) without any bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TableEntries.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// What the fold needs of 'stsc', 'stsz' and 'stco'/'co64', as read: the
// runs whole, the sizes and offsets as sources that hand them out a slice
// at a time.
struct SampleTables {
  const std::vector<Essence::MPEG::ChunkRun>& runs;
  std::uint32_t commonSampleSize;  // 0: the sizes are listed per sample
  EntrySource<std::uint32_t>& sampleSizes;
  EntrySource<std::uint64_t>& chunkOffsets;
  std::uint64_t byteFactor;  // bytes per sample-table unit (PCM frames counted as units)
  bool samplesAreFrames;     // a video track: each sample is a frame of the frame map
  // How many frames without a size entry of their own (common sizes) the fold
  // may give: they cost no bytes in the tables, so the caller bounds them.
  std::uint64_t frameBudget;
};

// Sums listed sample sizes, noting on the way whether any differs from
// the first.
class SizeSum {
 public:
  std::uint64_t add(const std::uint32_t* sizes, std::size_t count) {
    if (count == 0) return 0;
    if (!seen_) first_ = sizes[0], seen_ = true;
    std::uint64_t sum = 0;
    std::uint32_t differ = 0;
    for (std::size_t i = 0; i < count; ++i) {
      sum += sizes[i];
      differ |= sizes[i] ^ first_;
    }
    differ_ |= differ;
    return sum;
  }
  bool differ() const { return differ_ != 0; }

 private:
  std::uint32_t first_ = 0;
  std::uint32_t differ_ = 0;
  bool seen_ = false;
};

// What the fold found besides the chunks.
struct FoldResult {
  std::uint64_t unbackedFrames = 0;  // frames given without size entries
  bool oneSize = false;              // every sample has one size (common, or listed all alike)
};

// Receives the fold's results in chunk order: the number of chunks once,
// before the first; then the chunks, the frames of each given before it
// when its samples are frames. Chunks that share a sample count come in
// batches; the batch calls default to the single ones.
class ChunkSink {
 public:
  virtual void beginChunks(std::size_t chunkCount) = 0;
  // The frame at indexInChunk of the chunk at position `chunk` (from 0)
  // among the fold's chunks.
  virtual void frame(std::uint64_t chunk, std::uint64_t chunkOffset, std::uint32_t indexInChunk) = 0;
  virtual void chunk(std::uint64_t offset, std::uint64_t size, std::uint32_t sampleCount) = 0;
  // The frames of `count` chunks from position `firstChunk` on, at
  // `offsets`, samplesPerChunk to a chunk.
  virtual void chunkFrames(std::uint64_t firstChunk, const std::uint64_t* offsets, std::size_t count,
                           std::uint32_t samplesPerChunk) {
    for (std::size_t c = 0; c < count; ++c) {
      for (std::uint32_t k = 0; k < samplesPerChunk; ++k) frame(firstChunk + c, offsets[c], k);
    }
  }
  // `count` chunks of one sample count: at offsets[i], of sizes[i] bytes.
  virtual void listedChunks(const std::uint64_t* offsets, const std::uint64_t* sizes, std::size_t count,
                            std::uint32_t sampleCount) {
    for (std::size_t c = 0; c < count; ++c) chunk(offsets[c], sizes[c], sampleCount);
  }
  // `count` chunks of one size and one sample count, at offsets[i].
  virtual void sameChunks(const std::uint64_t* offsets, std::size_t count, std::uint64_t size,
                          std::uint32_t sampleCount) {
    for (std::size_t c = 0; c < count; ++c) chunk(offsets[c], size, sampleCount);
  }

 protected:
  ~ChunkSink() = default;
};

// The checks' stable source name, kept from before the module had folders: tools and tests print it.
inline constexpr const char* FOLD_SOURCE = "Quilm/SDK/GenericContainer/MPEG/MP4/ChunkFold";

// Walks the chunks that the offsets list, giving each the sample count of
// its sample-to-chunk run and the sum of its samples' sizes times the byte
// factor. Throws the reader's errors for runs and sizes that disagree.
// The chunks between two switches of sample count are folded a slice of
// offsets at a time. The reader instantiates it with its own final sink,
// so the batch calls are direct.
template <typename Sink>
FoldResult foldInto(const SampleTables& tables, Sink& sink) {
  using Cause = FailureCause;
  const std::uint64_t chunkCount = tables.chunkOffsets.size();
  const auto& runs = tables.runs;
  FoldResult result;
  if (runs.empty()) {
    if (chunkCount == 0) return result;
    QUILM_FAIL(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, L"SampleToChunckBox holds no entries.");
  }

  auto nextSamplesToChunckIt = runs.begin();
  const auto samplesToChunckEnd = runs.end();
  // The expression and message texts are fixed by the interface and must not be "corrected".
  QUILM_ENFORCE(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, nextSamplesToChunckIt->firstChunck == 1, "nextSamplesToChunckIt -> firstChunck == 1", "First field in the SampleToChunckBox does not refer to first chunck.");
  std::uint32_t samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
  ++nextSamplesToChunckIt;
  std::uint64_t nextSwitchChunck =
      nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;

  // The track's chunks, one per offset read (no count of the file's is trusted).
  sink.beginChunks(chunkCount);

  EntryCursor<std::uint64_t> offsets(tables.chunkOffsets);
  EntryCursor<std::uint32_t> entriesSize(tables.sampleSizes);
  const bool sizesPerSample = tables.commonSampleSize == 0;
  SizeSum sizes;
  // The sizes of the listed chunks of one batch.
  std::vector<std::uint64_t> chunkSizes(
      sizesPerSample ? static_cast<std::size_t>(std::min<std::uint64_t>(ENTRIES_PER_SLICE, chunkCount)) : 0);

  for (std::uint64_t chunck = 1; chunck <= chunkCount;) {
    if (chunck == nextSwitchChunck && nextSamplesToChunckIt != samplesToChunckEnd) {
      samplesPerChunck = nextSamplesToChunckIt->samplesPerChunck;
      ++nextSamplesToChunckIt;
      nextSwitchChunck = nextSamplesToChunckIt != samplesToChunckEnd ? nextSamplesToChunckIt->firstChunck : chunkCount;
    }
    // The chunks up to the next switch, as far as one slice of offsets goes.
    const bool switchAhead =
        nextSamplesToChunckIt != samplesToChunckEnd && nextSwitchChunck > chunck && nextSwitchChunck <= chunkCount;
    const std::uint64_t stretchEnd = switchAhead ? nextSwitchChunck : chunkCount + 1;
    const std::size_t offsetsAtHand = offsets.available();
    QUILM_CHECK(FOLD_SOURCE, Cause::Internal, offsetsAtHand != 0, "offsets.available () != 0");
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>({offsetsAtHand, stretchEnd - chunck, ENTRIES_PER_SLICE}));
    const std::uint64_t* const at = offsets.data();
    // Sizes wrap modulo 2^64 rather than overflow; a chunk that large cannot
    // lie in any file, and the host finds that out when it reads the value.
    if (!sizesPerSample) {
      const std::uint64_t byteCount = std::uint64_t(tables.commonSampleSize) * samplesPerChunck;
      if (tables.samplesAreFrames) {
        for (std::size_t c = 0; c < count; ++c) {
          result.unbackedFrames += samplesPerChunck;
          QUILM_ENFORCE(Exceptions::InvalidFormat, FOLD_SOURCE, Cause::InconsistentTables, result.unbackedFrames <= tables.frameBudget, "unbackedFrames <= tables.frameBudget", L"SampleSizeBox claims more frames than the file holds bytes.");
          sink.chunkFrames(chunck - 1 + c, at + c, 1, samplesPerChunck);
          sink.chunk(at[c], tables.byteFactor * byteCount, samplesPerChunck);
        }
      } else {
        sink.sameChunks(at, count, tables.byteFactor * byteCount, samplesPerChunck);
      }
    } else {
      // The chunks whose sizes were summed, and the frames of the chunk
      // whose sizes are being summed: as much as a fold sample by sample
      // gives before it finds the sizes run out.
      const auto give = [&](std::size_t whole, std::uint32_t framesBeyond) {
        if (tables.samplesAreFrames) sink.chunkFrames(chunck - 1, at, whole, samplesPerChunck);
        sink.listedChunks(at, chunkSizes.data(), whole, samplesPerChunck);
        if (!tables.samplesAreFrames) return;
        for (std::uint32_t k = 0; k < framesBeyond; ++k) sink.frame(chunck - 1 + whole, at[whole], k);
      };
      // The chunks whose sizes all lie in the slice of sizes at hand are
      // summed with no check each; one sample a chunk (most video) is a copy.
      std::size_t c = 0;
      if (samplesPerChunck != 0) {
        const std::size_t whole = std::min<std::size_t>(count, entriesSize.available() / samplesPerChunck);
        const std::uint32_t* const sizesAtHand = entriesSize.data();
        if (samplesPerChunck == 1) {
          sizes.add(sizesAtHand, whole);
          for (; c < whole; ++c) chunkSizes[c] = tables.byteFactor * sizesAtHand[c];
        } else {
          for (; c < whole; ++c) {
            chunkSizes[c] = tables.byteFactor * sizes.add(sizesAtHand + c * samplesPerChunck, samplesPerChunck);
          }
        }
        entriesSize.advance(whole * samplesPerChunck);
      }
      for (; c < count; ++c) {
        std::uint64_t byteCount = 0;
        for (std::uint32_t k = 0; k < samplesPerChunck;) {
          if (entriesSize.atEnd()) give(c, k);
          // The expression text is fixed by the interface and must not be "corrected".
          QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, !entriesSize.atEnd(), "entriesSizeIt != entriesSizeEnd");
          const std::size_t together = std::min<std::size_t>(entriesSize.available(), samplesPerChunck - k);
          byteCount += sizes.add(entriesSize.data(), together);
          entriesSize.advance(together);
          k += static_cast<std::uint32_t>(together);
        }
        chunkSizes[c] = tables.byteFactor * byteCount;
      }
      give(count, 0);
    }
    offsets.advance(count);
    chunck += count;
  }

  // The expression text is fixed by the interface and must not be "corrected".
  QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, nextSamplesToChunckIt == samplesToChunckEnd, "nextSamplesToChunckIt == samplesToChunckEnd");
  // The expression text is fixed by the interface and must not be "corrected".
  QUILM_CHECK(FOLD_SOURCE, Cause::InconsistentTables, entriesSize.atEnd(), "entriesSizeIt == entriesSizeEnd");
  result.oneSize = !sizesPerSample || (tables.sampleSizes.size() != 0 && !sizes.differ());
  return result;
}

// The fold for any sink.
inline FoldResult foldChunks(const SampleTables& tables, ChunkSink& sink) { return foldInto(tables, sink); }

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
