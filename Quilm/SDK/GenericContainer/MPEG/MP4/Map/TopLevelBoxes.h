#pragma once

// Internal to the reader module: the top-level boxes a walk of the file
// passes, noted from the headers it reads anyway, for
// MP4Reader::topLevelBoxes(). Nothing is read for the list itself, and a
// box costs it 8 bytes: the top level is contiguous from offset 0, so each
// box's offset is the sum of the sizes before it.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class TopLevelBoxes {
 public:
  // A new walk starts a new list.
  void clear() {
    kept_ = Templates::GrowableArray<Kept>();
    largeSizes_.clear();
    leftOut_ = 0;
    next_ = 0;
    ended_ = false;
  }

  // A header the walk read whole at `offset`, in data that ends at
  // `dataEnd`. A box read again (the walk reads the header of 'moov' when
  // it finds it and again when it loads it) is noted once. The list ends
  // before a box smaller than its own header, and after one that runs to
  // the end of the data: nothing after either is known to be a box.
  void add(std::uint64_t offset, const Essence::MPEG::MP4BoxHeader& header, std::uint64_t dataEnd) {
    if (ended_ || offset < next_) return;
    const bool toTheEnd = header.runsToTheEnd();
    if (offset != next_ || (!toTheEnd && !header.holdsItsHeader())) {
      ended_ = true;
      return;
    }
    const std::uint64_t size = !toTheEnd ? header.size : dataEnd > offset ? dataEnd - offset : 0;
    next_ = size > ~std::uint64_t(0) - offset ? ~std::uint64_t(0) : offset + size;
    ended_ = toTheEnd || next_ == ~std::uint64_t(0);
    if (kept_.size() == TOP_LEVEL_BOXES_KEPT) {
      ++leftOut_;
      return;
    }
    std::uint32_t packed = header.headerSize == Essence::MPEG::MP4BoxHeader::LARGE_LENGTH ? LARGE_HEADER : 0;
    if (size < LARGE_HEADER) {
      packed |= static_cast<std::uint32_t>(size);
    } else {
      // A box of 1 GiB or more moves the walk on by as much: there are few.
      packed |= LARGE_SIZE | static_cast<std::uint32_t>(largeSizes_.size());
      largeSizes_.push_back(size);
    }
    kept_.push_back(Kept{header.type, packed});
  }

  // Whether no later box can join the list.
  bool ended() const { return ended_; }
  std::uint64_t leftOut() const { return leftOut_; }
  std::vector<TopLevelBox> list() const {
    std::vector<TopLevelBox> boxes;
    boxes.reserve(kept_.size());
    std::uint64_t offset = 0;
    for (const Kept& kept : kept_) {
      const TopLevelBox box = unpacked(kept, offset);
      offset += box.size;
      boxes.push_back(box);
    }
    return boxes;
  }
  // The first kept box of a type.
  std::optional<TopLevelBox> first(std::uint32_t type) const {
    std::uint64_t offset = 0;
    for (const Kept& kept : kept_) {
      const TopLevelBox box = unpacked(kept, offset);
      if (box.type == type) return box;
      offset += box.size;
    }
    return std::nullopt;
  }

 private:
  // A box's type, and in `packed` whether its header has the 64-bit size
  // and its size: below 2^30 the size itself, else the place of its size
  // among the large ones.
  struct Kept {
    std::uint32_t type;
    std::uint32_t packed;
  };
  static constexpr std::uint32_t LARGE_SIZE = 1u << 31;
  static constexpr std::uint32_t LARGE_HEADER = 1u << 30;
  static_assert(TOP_LEVEL_BOXES_KEPT < LARGE_HEADER, "a large size's place fits below the flags");

  TopLevelBox unpacked(const Kept& kept, std::uint64_t offset) const {
    const std::uint32_t value = kept.packed & (LARGE_HEADER - 1);
    const std::uint64_t size = (kept.packed & LARGE_SIZE) != 0 ? largeSizes_[value] : value;
    const std::uint32_t headerSize = (kept.packed & LARGE_HEADER) != 0 ? Essence::MPEG::MP4BoxHeader::LARGE_LENGTH
                                                                       : Essence::MPEG::MP4BoxHeader::LENGTH;
    return TopLevelBox{offset, size, kept.type, headerSize};
  }

  Templates::GrowableArray<Kept> kept_;
  std::vector<std::uint64_t> largeSizes_;
  std::uint64_t leftOut_ = 0;  // boxes passed after the kept ones
  std::uint64_t next_ = 0;     // where the box after the last one noted starts
  bool ended_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
