#pragma once

// Internal to the reader module: the columns a run of chunks is stored in.
// Offsets rise within a sealed run, so each is a 32-bit step from the offset
// that opens its block of chunks; sizes and sample counts are often one value
// for long stretches (PCM, a table of one samples-per-chunk), so they are
// kept as stretches of equal values until those grow too many, and listed
// one by one from then on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Chunk offsets as 32-bit distances from the first offset of each block of
// BLOCK chunks. An offset below its block's first, or 4 GiB or more above
// it (only before sealing sorts a run, or in a block spanning that much of
// the file), is kept whole beside the column, by position.
class OffsetColumn {
 public:
  void reserve(std::size_t room) { steps_.reserve(room); }
  std::size_t size() const { return steps_.size(); }

  void push(std::uint64_t offset) {
    const std::size_t position = steps_.size();
    if (position % BLOCK == 0) bases_.push_back(offset);
    const std::uint64_t base = bases_.back();
    if (offset >= base && offset - base < FAR) {
      steps_.push_back(static_cast<std::uint32_t>(offset - base));
    } else {
      steps_.push_back(FAR);
      far_.emplace_back(position, offset);
    }
  }

  std::uint64_t at(std::size_t position) const {
    const std::uint32_t step = steps_[position];
    if (step != FAR) return bases_[position / BLOCK] + step;
    return std::lower_bound(far_.begin(), far_.end(), position,
                            [](const std::pair<std::size_t, std::uint64_t>& f, std::size_t p) { return f.first < p; })
        ->second;
  }

  // The first position whose offset is not below `offset`, in a sorted run.
  std::size_t lowerBound(std::uint64_t offset) const {
    std::size_t first = 0;
    std::size_t count = steps_.size();
    while (count > 0) {
      const std::size_t half = count / 2;
      if (at(first + half) < offset) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }

 private:
  static constexpr std::size_t BLOCK = 1024;
  static constexpr std::uint32_t FAR = 0xFFFFFFFF;  // the offset is kept whole

  std::vector<std::uint64_t> bases_;
  std::vector<std::uint32_t> steps_;
  std::vector<std::pair<std::size_t, std::uint64_t>> far_;  // (position, offset), by position
};

// 32-bit values kept as stretches of equal values while the stretches are
// few against the values, else listed. Reading in order with a hint costs
// no search.
class StretchColumn {
 public:
  // Room is reserved only when the values come to be listed.
  void reserve(std::size_t room) { room_ = room; }
  std::size_t size() const { return size_; }

  void push(std::uint32_t value) {
    if (listed_) {
      values_.push_back(value);
    } else if (stretches_.empty() || stretches_.back().value != value) {
      stretches_.push_back({size_, value});
      if (stretches_.size() > size_ / 8 + 16) list();
    }
    ++size_;
  }

  std::uint32_t at(std::size_t position) const {
    std::size_t hint = 0;
    return at(position, hint);
  }
  // `hint` names the stretch read last; reading the positions in order
  // finds each value in that stretch or the next.
  std::uint32_t at(std::size_t position, std::size_t& hint) const {
    if (listed_) return values_[position];
    if (hint < stretches_.size() && stretches_[hint].first <= position) {
      if (hint + 1 == stretches_.size() || position < stretches_[hint + 1].first) return stretches_[hint].value;
      if (hint + 2 == stretches_.size() || position < stretches_[hint + 2].first) {
        return stretches_[++hint].value;
      }
    }
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), position,
                                        [](std::size_t p, const Stretch& s) { return p < s.first; });
    hint = static_cast<std::size_t>(after - stretches_.begin()) - 1;
    return stretches_[hint].value;
  }

 private:
  struct Stretch {
    std::size_t first;  // the position of the stretch's first value
    std::uint32_t value;
  };

  void list() {
    values_.reserve(std::max(room_, size_ + 1));
    for (std::size_t s = 0; s < stretches_.size(); ++s) {
      const std::size_t end = s + 1 < stretches_.size() ? stretches_[s + 1].first : size_ + 1;
      values_.insert(values_.end(), end - stretches_[s].first, stretches_[s].value);
    }
    std::vector<Stretch>().swap(stretches_);
    listed_ = true;
  }

  std::vector<Stretch> stretches_;
  std::vector<std::uint32_t> values_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  bool listed_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
