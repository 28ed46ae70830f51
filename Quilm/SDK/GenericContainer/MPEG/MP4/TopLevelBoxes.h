#pragma once

// Internal to the reader module: the top-level boxes a walk of the file
// passes, noted from the headers it reads anyway, for
// MP4Reader::topLevelBoxes(). Nothing is read for the list itself.

#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4BoxHeader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

class TopLevelBoxes {
 public:
  // A new walk starts a new list.
  void clear() {
    boxes_.clear();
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
    if (!toTheEnd && !header.holdsItsHeader()) {
      ended_ = true;
      return;
    }
    const std::uint64_t size = !toTheEnd ? header.size : dataEnd > offset ? dataEnd - offset : 0;
    next_ = size > ~std::uint64_t(0) - offset ? ~std::uint64_t(0) : offset + size;
    ended_ = toTheEnd;
    if (boxes_.size() < MP4Reader::TOP_LEVEL_BOXES_KEPT) {
      boxes_.push_back({offset, size, header.type, header.headerSize});
    } else {
      ++leftOut_;
    }
  }

  // Whether no later box can join the list.
  bool ended() const { return ended_; }
  const std::vector<MP4Reader::TopLevelBox>& kept() const { return boxes_; }
  std::uint64_t leftOut() const { return leftOut_; }
  // The first kept box of a type.
  std::optional<MP4Reader::TopLevelBox> first(std::uint32_t type) const {
    for (const MP4Reader::TopLevelBox& box : boxes_) {
      if (box.type == type) return box;
    }
    return std::nullopt;
  }

 private:
  std::vector<MP4Reader::TopLevelBox> boxes_;
  std::uint64_t leftOut_ = 0;  // boxes passed after the kept ones
  std::uint64_t next_ = 0;     // where the box after the last one noted starts
  bool ended_ = false;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
