#include "Quilm/SDK/GenericContainer/MPEG/MP4/Timeline.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {
using Wide = unsigned __int128;
}  // namespace

void Timeline::addDurations(std::uint32_t duration, std::uint64_t times) {
  endTime += times * duration;
  // A start recorded for the run about to be added forbids merging: joined to the run before, its
  // samples would lose their stated time.
  const bool opensRun = !starts.empty() && starts.back().run == durations.size();
  while (times != 0) {
    if (!durations.empty() && !opensRun && durations.back().second == duration &&
        durations.back().first != std::numeric_limits<std::uint32_t>::max()) {
      // Run counts are 32 bits wide, so a full run spills over: with room for 10 more, 25 samples
      // put 10 into the old run and 15 into a new one.
      const std::uint64_t room = std::numeric_limits<std::uint32_t>::max() - durations.back().first;
      const std::uint64_t taken = std::min(room, times);
      durations.back().first += static_cast<std::uint32_t>(taken);
      times -= taken;
      continue;
    }
    const std::uint64_t taken = std::min<std::uint64_t>(times, std::numeric_limits<std::uint32_t>::max());
    durations.emplace_back(static_cast<std::uint32_t>(taken), duration);
    times -= taken;
  }
}

void Timeline::startAt(std::uint64_t time) {
  const bool pending = !starts.empty() && starts.back().run == durations.size();
  if (!pending && time == endTime) return;
  // Earlier than the time it replaces may also be earlier than the runs
  // before: the selection then reads every run.
  if (time < endTime) backwards = true;
  if (pending) {
    starts.back().time = time;  // a second stated time before any sample: the later holds
  } else {
    // The index names a run that does not exist yet; the next durations create it. With 2 runs
    // ending at 9000, a stated time of 12000 is stored as run 2 and leaves a gap of 3000.
    starts.push_back({durations.size(), time});
  }
  endTime = time;
}

void Timeline::addCompositionOffsets(std::int32_t offset, std::uint64_t times) {
  if (times == 0) return;
  const bool continues = !compositionOffsets.empty() ? compositionOffsets.back() == offset : offset == 0;
  if (!continues) {
    compositionStarts.push_back(compositionKnown);
    compositionOffsets.push_back(offset);
  }
  compositionKnown += times;
}

void Timeline::addSyncStates(bool sync, std::uint64_t times) {
  if (times == 0) return;
  if (sync) {
    // The last run grows only if it reaches up to the samples known so far. One sync sample, 29
    // others and one more sync sample give the runs (0, 1) and (30, 1).
    if (!syncRuns.empty() && syncRuns.back().first + syncRuns.back().second == syncKnown) {
      syncRuns.back().second += times;
    } else {
      syncRuns.emplace_back(syncKnown, times);
    }
    syncCount += times;
  }
  syncKnown += times;
}

std::optional<std::uint64_t> syncSampleAtOrBefore(const Timeline& timeline, std::uint64_t sample) {
  if (timeline.syncUnknown) return std::nullopt;
  // The first run that begins after the sample; the one before holds or precedes it.
  const auto after = std::upper_bound(timeline.syncRuns.begin(), timeline.syncRuns.end(), sample,
                                      [](std::uint64_t s, const auto& run) { return s < run.first; });
  if (after == timeline.syncRuns.begin()) return std::nullopt;
  const auto& run = *std::prev(after);
  // Inside the run the sample is its own answer; past it, the run's last sample is. For the run
  // (30, 2), sample 30 gives 30 and sample 45 gives 31.
  return std::min(sample, run.first + run.second - 1);
}

namespace {

// The runs of a timeline in order, each with the decode time of its first
// sample and its first sample's number.
template <typename Visit>
void walkRuns(const Timeline& timeline, Visit&& visit) {
  std::uint64_t runStart = 0;
  std::uint64_t index = 0;
  auto start = timeline.starts.begin();
  for (std::size_t r = 0; r < timeline.durations.size(); ++r) {
    while (start != timeline.starts.end() && start->run <= r) {
      if (start->run == r) runStart = start->time;
      ++start;
    }
    const auto& run = timeline.durations[r];
    if (!visit(runStart, index, std::uint64_t(run.first), std::uint64_t(run.second))) return;
    runStart += std::uint64_t(run.first) * run.second;
    index += run.first;
  }
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> sampleSpan(const Timeline& timeline, std::uint64_t sample) {
  std::uint64_t end = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
  walkRuns(timeline, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    if (sample - index < n) {
      const std::uint64_t at = runStart + (sample - index) * d;
      span.emplace(at, at + d);
      return false;
    }
    end = runStart + n * d;
    return true;
  });
  return span.value_or(std::make_pair(end, end));
}

std::uint64_t decodeTime(const Timeline& timeline, std::uint64_t sample) { return sampleSpan(timeline, sample).first; }

bool samplesOverlapping(const Timeline& timeline, std::uint64_t t0, std::uint64_t t1, std::uint32_t scale,
                        std::uint64_t& first, std::uint64_t& last) {
  // A sample from a to a + d (in the track's scale s) overlaps [t0, t1) (in
  // scale v) when a * v < t1 * s and (a + d) * v > t0 * s.
  const Wide s = timeline.timeScale;
  const Wide v = scale;
  const Wide start = Wide(t0) * s;
  const Wide end = Wide(t1) * s;
  bool found = false;
  walkRuns(timeline, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    const auto beginsBefore = [&](std::uint64_t k) { return Wide(runStart + k * d) * v < end; };
    const auto endsAfter = [&](std::uint64_t k) { return Wide(runStart + (k + 1) * d) * v > start; };
    if (n != 0 && endsAfter(n - 1) && beginsBefore(0)) {
      // The first sample that ends after t0, and the last that begins before t1.
      std::uint64_t lo = 0, hi = n - 1;
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (endsAfter(mid))
          hi = mid;
        else
          lo = mid + 1;
      }
      std::uint64_t a = lo, b = n - 1;
      while (a < b) {
        const std::uint64_t mid = a + (b - a + 1) / 2;
        if (beginsBefore(mid))
          a = mid;
        else
          b = mid - 1;
      }
      if (lo <= a) {
        if (!found) first = index + lo;
        last = index + a;
        found = true;
      }
    }
    // Unless a stated time goes back, every later sample begins at or after t1.
    return timeline.backwards || Wide(runStart + n * d) * v < end;
  });
  if (found && last >= timeline.samples) {
    if (first >= timeline.samples) return false;
    last = timeline.samples - 1;
  }
  return found;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
