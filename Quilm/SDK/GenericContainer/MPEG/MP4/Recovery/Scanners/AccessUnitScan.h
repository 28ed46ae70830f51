#pragma once

// Internal to the reader module: where an H.264 or HEVC access unit stored
// as length-prefixed NAL units ends, and whether its units are those of the
// reference's stream: each length inside the data, a known unit type, and
// slice headers that parse with the parameter sets in force.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/BlockWindow.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/Scanners/NalUnits.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// What a walk of one track's access units carries from one to the next.
struct NalStreamState {
  ParameterSets sets;
  PictureOrderCounter counter;
  explicit NalStreamState(NalCoding coding) : counter(coding) {}
};

struct AccessUnit {
  enum class Verdict {
    No,         // not an access unit of this stream
    Short,      // fewer bytes than a NAL unit's length and header
    Whole,      // an access unit of `size` bytes
    Truncated,  // it starts here, and the data ends inside it
    Mismatch,   // its parameter sets state another stream than the reference's
  };
  Verdict verdict = Verdict::No;
  std::uint64_t size = 0;
  SliceFacts firstSlice;
  std::optional<ParameterSets> sets;  // in-band parameter sets, to take on with it
};

// The access unit at `at`, read through `window`.
AccessUnit scanAccessUnit(BlockWindow& window, std::uint64_t at, const NalStreamShape& shape,
                          const NalStreamState& state);

// Takes on an access unit that the walk keeps: its parameter sets, and the
// picture order count it has, which it returns.
std::int64_t takeAccessUnit(NalStreamState& state, const AccessUnit& unit);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
