#pragma once

// Internal to the reader module: what a track's table says of its pace, in
// runs rather than samples where it can: how long samples last, how far
// apart its sync samples lie, and how far presentation reorders frames.

#include <cstdint>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The samples' durations in the table's time scale. A last sample shorter
// than the one before is left out of shortest, longest and constant:
// streams often end on a short one.
struct DurationSpread {
  std::uint32_t shortest = 0;  // ticks, of the samples that last (above 0)
  std::uint32_t longest = 0;
  bool constant = false;      // every sample lasts the same
  std::uint64_t samples = 0;  // every sample, the last included
  std::uint64_t ticks = 0;    // their durations summed
};
// Unset when no sample lasts.
std::optional<DurationSpread> durationSpreadOf(const Timeline& timeline);

// Samples from one sync sample to the next.
struct SyncSpacing {
  std::uint64_t syncSamples = 0;
  std::optional<std::uint64_t> shortest;  // unset with fewer than two sync samples
  std::optional<std::uint64_t> longest;
};
// Unset when the sync states are not known (no sample seen, or a sync
// sample table that could not be read).
std::optional<SyncSpacing> syncSpacingOf(const Timeline& timeline);

// The most frames counted for the reorder depth: a decoder's picture
// buffer is far smaller, so a count this high says only "at least".
inline constexpr std::uint32_t REORDER_DEPTH_COUNTED = 256;

struct Reordering {
  bool compositionOffsets = false;  // some sample presents away from its decode time
  // The most samples that decode before a sample and present after it: 0
  // when samples present in decode order; at most REORDER_DEPTH_COUNTED.
  std::uint32_t depth = 0;
};
Reordering reorderingOf(const Timeline& timeline);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
