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
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Asks the system to back the whole pages of a column's new room at once,
// where it can: a column's room is reserved for exactly the chunks it will
// hold, so every page of it is written soon, and backing them in one call
// costs far less than one page fault each. Small rooms lie in memory the
// allocator already holds, and are left alone.
inline void backRoom(void* room, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t PAGE = 4096;
  constexpr std::size_t WORTHWHILE = std::size_t{64} * 1024;
  if (bytes < WORTHWHILE) return;
  // The whole pages within the room: from the first page boundary in it.
  const std::size_t lead = (PAGE - reinterpret_cast<std::uintptr_t>(room) % PAGE) % PAGE;
  const std::size_t length = (bytes - lead) / PAGE * PAGE;
  // A refusal (an older kernel) only leaves the pages to be faulted in.
  if (length != 0) madvise(static_cast<char*>(room) + lead, length, MADV_POPULATE_WRITE);
#else
  (void)room;
  (void)bytes;
#endif
}

// An allocator whose vectors grow without writing zeros first: a column's
// room is filled by whoever grows it, so the zeros would only be written
// over.
template <typename T>
struct UnfilledAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <typename U>
  explicit UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// Chunk offsets as 32-bit distances from the first offset of each block of
// BLOCK chunks. An offset below its block's first, or 4 GiB or more above
// it (only before sealing sorts a run, or in a block spanning that much of
// the file), is kept whole beside the column, by position.
class OffsetColumn {
 public:
  void reserve(std::size_t room) {
    steps_.reserve(room);
    backRoom(steps_.data(), steps_.capacity() * sizeof(std::uint32_t));
  }
  std::size_t size() const { return steps_.size(); }

  void push(std::uint64_t offset) {
    const std::size_t position = steps_.size();
    if (position % BLOCK == 0) {
      bases_.push_back(offset);
      base_ = offset;
    }
    // An offset below the base wraps round to a step beyond FAR.
    const std::uint64_t step = offset - base_;
    if (step < FAR) {
      steps_.push_back(static_cast<std::uint32_t>(step));
    } else {
      steps_.push_back(FAR);
      far_.emplace_back(position, offset);
    }
  }

  // Pushes `count` offsets at once: a block's steps in one loop with no
  // test per offset, which a table in order ('stco' always, 'co64' within
  // 4 GiB) never needs; only a block with a step that does not fit is
  // stepped again, offset by offset.
  void append(const std::uint64_t* offsets, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
      const std::size_t position = steps_.size();
      if (position % BLOCK == 0) {
        bases_.push_back(offsets[i]);
        base_ = offsets[i];
      }
      const std::size_t n = std::min(BLOCK - position % BLOCK, count - i);
      steps_.resize(position + n);
      std::uint32_t* const out = steps_.data() + position;
      const std::uint64_t* const in = offsets + i;
      const std::uint64_t base = base_;
      bool beyond = false;
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t step = in[k] - base;
        out[k] = static_cast<std::uint32_t>(step);
        beyond |= step >= FAR;
      }
      if (beyond) {
        for (std::size_t k = 0; k < n; ++k) {
          if (in[k] - base < FAR) continue;
          out[k] = FAR;
          far_.emplace_back(position + k, in[k]);
        }
      }
      i += n;
    }
  }

  std::uint64_t at(std::size_t position) const {
    const std::uint32_t step = steps_[position];
    return step != FAR ? bases_[position / BLOCK] + step : whole(position);
  }

  // f(offset) for the positions from `from` to `to`, in order.
  template <typename F>
  void forEach(std::size_t from, std::size_t to, F f) const {
    for (std::size_t p = from; p < to;) {
      const std::size_t blockEnd = std::min(to, (p / BLOCK + 1) * BLOCK);
      const std::uint64_t base = bases_[p / BLOCK];
      for (; p < blockEnd; ++p) {
        const std::uint32_t step = steps_[p];
        f(step != FAR ? base + step : whole(p));
      }
    }
  }

  // The offsets of positions from .. from + count, into out: a block's
  // steps in one loop with no test each, the offsets kept whole put in
  // after.
  void decode(std::size_t from, std::size_t count, std::uint64_t* out) const {
    const std::size_t to = from + count;
    for (std::size_t p = from; p < to;) {
      const std::size_t blockEnd = std::min(to, (p / BLOCK + 1) * BLOCK);
      const std::uint64_t base = bases_[p / BLOCK];
      const std::uint32_t* const steps = steps_.data();
      for (; p < blockEnd; ++p) out[p - from] = base + steps[p];
    }
    if (far_.empty()) return;
    auto f =
        std::lower_bound(far_.begin(), far_.end(), from,
                         [](const std::pair<std::size_t, std::uint64_t>& e, std::size_t p) { return e.first < p; });
    for (; f != far_.end() && f->first < to; ++f) out[f->first - from] = f->second;
  }

  // Reads the offsets in order from one position on: a pointer into the
  // steps and the base of their block, so a step costs neither a division
  // nor a search.
  class Walk {
   public:
    Walk() = default;
    Walk(const OffsetColumn& column, std::size_t position)
        : column_(&column), steps_(column.steps_.data()), position_(position), end_(column.size()) {
      enterBlock();
    }
    std::size_t position() const { return position_; }
    bool atEnd() const { return position_ >= end_; }
    // The offset at the position, which must not be the end.
    std::uint64_t offset() const {
      const std::uint32_t step = steps_[position_];
      return step != FAR ? base_ + step : column_->whole(position_);
    }
    // Moves to the next position; false when that is the end.
    bool advance() { return ++position_ != blockEnd_ || enterBlock(); }

   private:
    bool enterBlock() {
      if (position_ >= end_) {
        blockEnd_ = static_cast<std::size_t>(-1);  // at the end: never entered again
        return false;
      }
      const std::size_t block = position_ / BLOCK;
      base_ = column_->bases_[block];
      blockEnd_ = std::min(end_, (block + 1) * BLOCK);
      return true;
    }

    const OffsetColumn* column_ = nullptr;
    const std::uint32_t* steps_ = nullptr;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::size_t blockEnd_ = 0;  // where the next block begins, or the column ends
    std::uint64_t base_ = 0;
  };

  // The first position whose offset is not below `offset`, in a sorted run:
  // the block by its first offset, then the step within it.
  std::size_t lowerBound(std::uint64_t offset) const {
    if (!far_.empty()) return lowerBoundOfAnyStep(offset);
    const auto block = std::upper_bound(bases_.begin(), bases_.end(), offset);
    if (block == bases_.begin()) return 0;
    const auto b = static_cast<std::size_t>(block - bases_.begin()) - 1;
    const auto first = steps_.begin() + static_cast<std::ptrdiff_t>(b * BLOCK);
    const auto last = steps_.begin() + static_cast<std::ptrdiff_t>(std::min(steps_.size(), (b + 1) * BLOCK));
    const std::uint64_t step = offset - bases_[b];
    if (step >= FAR) return static_cast<std::size_t>(last - steps_.begin());
    return static_cast<std::size_t>(std::lower_bound(first, last, static_cast<std::uint32_t>(step)) - steps_.begin());
  }

 private:
  static constexpr std::size_t BLOCK = 1024;
  static constexpr std::uint32_t FAR = 0xFFFFFFFF;  // the offset is kept whole

  // The offset kept whole at a position whose step is FAR.
  std::uint64_t whole(std::size_t position) const {
    return std::lower_bound(far_.begin(), far_.end(), position,
                            [](const std::pair<std::size_t, std::uint64_t>& f, std::size_t p) { return f.first < p; })
        ->second;
  }

  // lowerBound by reading every offset the search meets, far ones too.
  std::size_t lowerBoundOfAnyStep(std::uint64_t offset) const {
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

  std::vector<std::uint64_t> bases_;
  std::uint64_t base_ = 0;  // the newest block's
  std::vector<std::uint32_t, UnfilledAllocator<std::uint32_t>> steps_;
  std::vector<std::pair<std::size_t, std::uint64_t>> far_;  // (position, offset), by position
};

// 32-bit values kept as stretches of equal values while the stretches are
// few against the values, else listed. Reading in order through a Reading
// costs no search.
class StretchColumn {
 public:
  // The stretch read last: positions from begin, length of them, one value.
  struct Reading {
    std::size_t begin = 0;
    std::size_t length = 0;
    std::uint32_t value = 0;
  };

  // Room is reserved only when the values come to be listed.
  void reserve(std::size_t room) { room_ = room; }
  std::size_t size() const { return size_; }

  void push(std::uint32_t value) {
    if (listed_) {
      values_.push_back(value);
    } else if (size_ == 0 || last_ != value) {
      stretches_.push_back({size_, value});
      last_ = value;
      if (stretches_.size() > size_ / 8 + 16) list(size_ + 1);
    }
    ++size_;
  }
  // Pushes `count` values of one value: one stretch at most, with no test
  // per value.
  void pushStretch(std::uint32_t value, std::size_t count) {
    if (count == 0) return;
    if (listed_) {
      values_.insert(values_.end(), count, value);
    } else if (size_ == 0 || last_ != value) {
      stretches_.push_back({size_, value});
      last_ = value;
    }
    size_ += count;
    if (!listed_ && stretches_.size() > size_ / 8 + 16) list(size_);
  }
  // Pushes `count` values in order.
  void append(const std::uint32_t* values, std::size_t count) {
    std::size_t i = 0;
    for (; i < count && !listed_; ++i) push(values[i]);
    if (i == count) return;
    values_.insert(values_.end(), values + i, values + count);
    size_ += count - i;
  }

  // The values one by one once they are listed, else null.
  const std::uint32_t* listedValues() const { return listed_ ? values_.data() : nullptr; }

  std::uint32_t at(std::size_t position) const {
    Reading reading;
    return at(position, reading);
  }
  // The values of positions from .. from + count, into out: copied when
  // listed, else filled a stretch at a time through `reading`.
  void decode(std::size_t from, std::size_t count, std::uint32_t* out, Reading& reading) const {
    if (listed_) {
      std::copy(values_.begin() + static_cast<std::ptrdiff_t>(from),
                values_.begin() + static_cast<std::ptrdiff_t>(from + count), out);
      return;
    }
    const std::size_t to = from + count;
    for (std::size_t p = from; p < to;) {
      const std::uint32_t value = at(p, reading);
      const std::size_t end = std::min(to, reading.begin + reading.length);
      std::fill(out + (p - from), out + (end - from), value);
      p = end;
    }
  }
  // f(from, to, value) for every stretch of positions of one value, in order
  // (a stretch for each value once they are listed).
  template <typename F>
  void forEachStretch(F f) const {
    if (listed_) {
      for (std::size_t p = 0; p < values_.size(); ++p) f(p, p + 1, values_[p]);
      return;
    }
    for (std::size_t s = 0; s < stretches_.size(); ++s) {
      f(stretches_[s].first, s + 1 < stretches_.size() ? stretches_[s + 1].first : size_, stretches_[s].value);
    }
  }
  std::uint32_t at(std::size_t position, Reading& reading) const {
    if (listed_) return values_[position];
    if (position - reading.begin < reading.length) return reading.value;
    const auto after = std::upper_bound(stretches_.begin(), stretches_.end(), position,
                                        [](std::size_t p, const Stretch& s) { return p < s.first; });
    const Stretch& stretch = *std::prev(after);
    reading.begin = stretch.first;
    reading.length = (after == stretches_.end() ? size_ : after->first) - stretch.first;
    reading.value = stretch.value;
    return reading.value;
  }

 private:
  struct Stretch {
    std::size_t first;  // the position of the stretch's first value
    std::uint32_t value;
  };

  // Lists the values of the stretches, the last of which ends at lastEnd.
  void list(std::size_t lastEnd) {
    values_.reserve(std::max(room_, lastEnd));
    backRoom(values_.data(), values_.capacity() * sizeof(std::uint32_t));
    for (std::size_t s = 0; s < stretches_.size(); ++s) {
      const std::size_t end = s + 1 < stretches_.size() ? stretches_[s + 1].first : lastEnd;
      values_.insert(values_.end(), end - stretches_[s].first, stretches_[s].value);
    }
    std::vector<Stretch>().swap(stretches_);
    listed_ = true;
  }

  std::vector<Stretch> stretches_;
  std::vector<std::uint32_t> values_;
  std::uint32_t last_ = 0;  // the value pushed last, while in stretches
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  bool listed_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
