#pragma once

// Internal to the reader module: one sealed run's chunks decoded from their
// columns a block at a time, into plain arrays, for a walk that merges
// blocks rather than stepping a cursor chunk by chunk. Each column is read
// in a loop of its own with no test per chunk where its kind allows.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// A block of one run's decoded chunks, field by field.
struct DecodedChunks {
  static constexpr std::size_t CAPACITY = 256;
  std::uint64_t offset[CAPACITY];
  std::uint64_t size[CAPACITY];
  std::uint64_t bytesPerSample[CAPACITY];
  std::uint32_t sampleCount[CAPACITY];
};

class ChunkIndex::RunDecoder {
 public:
  // The run's chunks from the first at or after `from` on; when bounded,
  // up to, not including, the first at or after `to`.
  RunDecoder(const ChunkIndex& index, std::size_t runNumber, std::uint64_t from, bool bounded, std::uint64_t to)
      : run_(&index.runs_[runNumber]) {
    next_ = run_->offsets.lowerBound(from);
    end_ = std::max(next_, bounded ? run_->offsets.lowerBound(to) : run_->offsets.size());
    const std::vector<std::uint64_t>& varied = run_->variedChunks;
    if (next_ < end_) {
      varied_ = static_cast<std::size_t>(std::lower_bound(varied.begin(), varied.end(), run_->offsets.at(next_)) -
                                         varied.begin());
    }
  }

  std::uint32_t trackId() const { return run_->trackId; }
  // Chunks not decoded yet.
  std::size_t remaining() const { return end_ - next_; }

  // Decodes the next `count` chunks (no more than remaining()) into `into`
  // from index `at` on.
  void decode(DecodedChunks& into, std::size_t at, std::size_t count) {
    const Run& run = *run_;
    std::uint64_t* const offsets = into.offset + at;
    std::uint64_t* const sizes = into.size + at;
    std::uint32_t* const counts = into.sampleCount + at;
    run.offsets.decode(next_, count, offsets);
    // The narrow sizes land in the counts' room first, then are widened.
    run.sizes.decode(next_, count, counts, sizeReading_);
    for (std::size_t c = 0; c < count; ++c) sizes[c] = counts[c];
    if (!run.wideSizes.empty()) {
      for (std::size_t c = 0; c < count; ++c) {
        if (sizes[c] == WIDE) sizes[c] = run.sizeAt(next_ + c, sizeReading_);
      }
    }
    run.sampleCounts.decode(next_, count, counts, countReading_);
    perSample(offsets, sizes, counts, into.bytesPerSample + at, count);
    next_ += count;
  }

 private:
  // The bytes of each sample of the chunks, as the cursor gives them.
  void perSample(const std::uint64_t* offsets, const std::uint64_t* sizes, const std::uint32_t* counts,
                 std::uint64_t* out, std::size_t count) {
    if (!run_->uniformSamples) {
      std::fill(out, out + count, std::uint64_t{0});
      return;
    }
    const std::vector<std::uint64_t>& varied = run_->variedChunks;
    // Chunks of one shape (PCM, mostly) divide once.
    std::uint64_t differ = 0;
    for (std::size_t c = 0; c < count; ++c) differ |= (sizes[c] ^ sizes[0]) | (counts[c] ^ counts[0]);
    for (std::size_t c = 0; c < (differ == 0 && count != 0 ? 1 : count); ++c) {
      if (sizes[c] != dividedSize_ || counts[c] != dividedCount_) {
        dividedSize_ = sizes[c];
        dividedCount_ = counts[c];
        quotient_ = dividedCount_ != 0 && dividedSize_ % dividedCount_ == 0 ? dividedSize_ / dividedCount_ : 0;
      }
      out[c] = quotient_;
    }
    if (differ == 0) std::fill(out, out + count, quotient_);
    // Offsets rise, so the varied chunks are walked, not searched.
    for (std::size_t c = 0; c < count && varied_ < varied.size(); ++c) {
      while (varied_ < varied.size() && varied[varied_] < offsets[c]) ++varied_;
      if (varied_ < varied.size() && varied[varied_] == offsets[c]) out[c] = 0;
    }
  }

  const Run* run_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::size_t varied_ = 0;
  StretchColumn::Reading sizeReading_;
  StretchColumn::Reading countReading_;
  std::uint64_t dividedSize_ = 0;
  std::uint32_t dividedCount_ = 0;
  std::uint64_t quotient_ = 0;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
