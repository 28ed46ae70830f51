#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/TrackTiming.h"

#include <algorithm>
#include <cstddef>
#include <set>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

std::optional<DurationSpread> durationSpreadOf(const Timeline& timeline) {
  const auto& runs = timeline.durations;
  DurationSpread spread;
  for (const auto& run : runs) {
    spread.samples += run.first;
    spread.ticks += std::uint64_t(run.first) * run.second;
  }
  // Runs of equal durations merge, so a shorter last sample is a run of its own.
  std::size_t body = runs.size();
  if (body >= 2 && runs[body - 1].first == 1 && runs[body - 1].second < runs[body - 2].second) --body;
  bool lasting = false;
  bool oneDuration = true;
  for (std::size_t r = 0; r < body; ++r) {
    const std::uint32_t duration = runs[r].second;
    if (runs[r].first == 0) continue;
    if (duration != runs[0].second) oneDuration = false;
    if (duration == 0) continue;
    spread.shortest = lasting ? std::min(spread.shortest, duration) : duration;
    spread.longest = lasting ? std::max(spread.longest, duration) : duration;
    lasting = true;
  }
  if (!lasting) return std::nullopt;
  spread.constant = oneDuration;
  return spread;
}

std::optional<SyncSpacing> syncSpacingOf(const Timeline& timeline) {
  if (timeline.syncKnown == 0 || timeline.syncUnknown) return std::nullopt;
  SyncSpacing spacing;
  spacing.syncSamples = timeline.syncCount;
  const auto note = [&spacing](std::uint64_t distance) {
    spacing.shortest = spacing.shortest ? std::min(*spacing.shortest, distance) : distance;
    spacing.longest = spacing.longest ? std::max(*spacing.longest, distance) : distance;
  };
  std::optional<std::uint64_t> lastSync;
  for (const auto& [first, count] : timeline.syncRuns) {
    if (count == 0) continue;
    if (lastSync) note(first - *lastSync);
    if (count > 1) note(1);
    lastSync = first + count - 1;
  }
  return spacing;
}

namespace {

// Counts, for each sample in decode order, the earlier-decoded samples that
// present after it. `pending` holds the presentation times of earlier
// samples that a later one may still present before: with decode times in
// order, no later sample presents before the next decode time plus the
// smallest offset, so times up to that are dropped. Past
// REORDER_DEPTH_COUNTED pending times the earliest is dropped: a sample it
// would count is counted past the cap by those left.
class ReorderCount {
 public:
  ReorderCount(std::int64_t smallestOffset, bool decodeTimesInOrder)
      : smallestOffset_(smallestOffset), decodeTimesInOrder_(decodeTimesInOrder) {}

  void add(std::uint64_t decodeTime, std::int32_t offset, std::uint32_t duration) {
    const Time presented = Time(decodeTime) + offset;
    std::uint32_t later = 0;
    for (auto it = pending_.upper_bound(presented); it != pending_.end() && later < REORDER_DEPTH_COUNTED; ++it) {
      ++later;
    }
    depth_ = std::max(depth_, later);
    pending_.insert(presented);
    if (pending_.size() > REORDER_DEPTH_COUNTED) pending_.erase(pending_.begin());
    if (!decodeTimesInOrder_) return;
    const Time earliestLater = Time(decodeTime) + duration + smallestOffset_;
    while (!pending_.empty() && *pending_.begin() <= earliestLater) pending_.erase(pending_.begin());
  }
  std::uint32_t depth() const { return depth_; }

 private:
  using Time = __int128;
  std::multiset<Time> pending_;
  std::int64_t smallestOffset_;
  bool decodeTimesInOrder_;
  std::uint32_t depth_ = 0;
};

}  // namespace

Reordering reorderingOf(const Timeline& timeline) {
  Reordering reordering;
  const auto& offsets = timeline.compositionOffsets;
  reordering.compositionOffsets = std::any_of(offsets.begin(), offsets.end(), [](std::int32_t o) { return o != 0; });
  if (!reordering.compositionOffsets) return reordering;
  // Samples past the known offsets present at their decode times: offset 0.
  const std::int64_t smallest = std::min<std::int64_t>(0, *std::min_element(offsets.begin(), offsets.end()));
  ReorderCount count(smallest, !timeline.backwards);
  const auto& starts = timeline.compositionStarts;
  std::size_t run = 0;  // the offset run of the sample at hand, when run < starts.size()
  forEachRun(timeline, [&](std::uint64_t time, std::uint64_t first, std::uint64_t samples, std::uint64_t duration) {
    for (std::uint64_t s = first; s < first + samples; ++s, time += duration) {
      while (run + 1 < starts.size() && starts[run + 1] <= s) ++run;
      const bool known = s < timeline.compositionKnown && !starts.empty() && starts[0] <= s;
      count.add(time, known ? offsets[run] : 0, std::uint32_t(duration));
    }
    return true;
  });
  reordering.depth = count.depth();
  return reordering;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
