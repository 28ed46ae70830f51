/*
 * Stores a track's samples as run-length lists and answers timing questions from them without
 * expanding the runs. Durations, sync states and composition offsets are each appended at their
 * own cursor (endTime, syncKnown, compositionKnown), so they may arrive separately, but each in
 * sample order. A stated time must come before the durations of the samples it places. Time
 * lookups walk the duration runs from the front, while offsets and sync samples are found by
 * binary search.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/ExactTime.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

void Timeline::addDurations(std::uint32_t duration, std::uint64_t times) {
  endTime += times * duration;
  // A stated time waits for the run about to be opened; merging into the run before would leave
  // that start without a run of its own.
  const bool opensRun = !starts.empty() && starts.back().run == durations.size();
  while (times != 0) {
    // A full run is passed over, as its room of 0 would keep the loop from ending. After
    // (4294967290, 1024), ten more samples of 1024 add 5 to it and open (5, 1024).
    if (!durations.empty() && !opensRun && durations.back().second == duration &&
        durations.back().first != std::numeric_limits<std::uint32_t>::max()) {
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
  // With no start recorded here, the next samples can still merge into the last run.
  if (!pending && time == endTime) return;
  // Earlier than the time it replaces may also be earlier than the runs
  // before: the selection then reads every run.
  if (time < endTime) backwards = true;
  if (pending) {
    starts.back().time = time;  // a second stated time before any sample: the later holds
  } else {
    starts.push_back({durations.size(), time});
  }
  endTime = time;
}

void Timeline::addSyncStates(bool sync, std::uint64_t times) {
  // An empty run must not be stored: syncSampleAtOrBefore takes first + count - 1 as a run's last
  // sample.
  if (times == 0) return;
  if (sync) {
    if (!syncRuns.empty() && syncRuns.back().first + syncRuns.back().second == syncKnown) {
      syncRuns.back().second += times;
    } else {
      syncRuns.emplace_back(syncKnown, times);
    }
    syncCount += times;
  }
  syncKnown += times;
}

void Timeline::addCompositionOffsets(std::int32_t offset, std::uint64_t times) {
  if (times == 0) return;
  // Samples before the first nonzero offset leave no run: three at 0, then two at 512, give starts
  // {3}, offsets {512} and compositionKnown 5.
  const std::int32_t current = compositionOffsets.empty() ? 0 : compositionOffsets.back();
  if (offset != current) {
    compositionStarts.push_back(compositionKnown);
    compositionOffsets.push_back(offset);
  }
  compositionKnown += times;
}

std::int32_t compositionOffset(const Timeline& timeline, std::uint64_t sample) {
  if (sample >= timeline.compositionKnown) return 0;
  const auto& starts = timeline.compositionStarts;
  const auto after = std::upper_bound(starts.begin(), starts.end(), sample);
  return after == starts.begin() ? 0 : timeline.compositionOffsets[std::size_t(after - starts.begin()) - 1];
}

std::optional<std::uint64_t> syncSampleAtOrBefore(const Timeline& timeline, std::uint64_t sample) {
  if (timeline.syncUnknown) return std::nullopt;
  // The first run that begins after the sample; the one before holds or precedes it.
  const auto after = std::upper_bound(timeline.syncRuns.begin(), timeline.syncRuns.end(), sample,
                                      [](std::uint64_t s, const auto& run) { return s < run.first; });
  if (after == timeline.syncRuns.begin()) return std::nullopt;
  const auto& run = *std::prev(after);
  // With runs (0, 1) and (12, 3), sample 13 gives 13, sample 20 gives 14 and sample 5 gives 0.
  return std::min(sample, run.first + run.second - 1);
}

std::pair<std::uint64_t, std::uint64_t> sampleSpan(const Timeline& timeline, std::uint64_t sample) {
  std::uint64_t end = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
  forEachRun(timeline, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    // The runs before did not hold the sample, so index is at most sample and the subtraction
    // cannot wrap.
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
  const __int128 s = timeline.timeScale;
  return samplesOverlapping(timeline, __int128(t0) * s, __int128(t1) * s, __int128(scale), first, last);
}

bool samplesOverlapping(const Timeline& timeline, __int128 start, __int128 end, __int128 q, std::uint64_t& first,
                        std::uint64_t& last) {
  // A sample from a to a + d overlaps [start / q, end / q) when a * q < end
  // and (a + d) * q > start; one of duration 0 when a * q >= start.
  bool found = false;
  forEachRun(timeline, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    const auto at = [&](std::uint64_t k) { return mulExact(Exact(runStart) + Exact(k) * Exact(d), q); };
    const auto beginsBefore = [&](std::uint64_t k) { return at(k) < end; };
    const auto endsAfter = [&](std::uint64_t k) { return d == 0 ? at(k) >= start : at(k + 1) > start; };
    // Along a run endsAfter can only turn true and beginsBefore only turn false, so these two
    // checks ensure that each search below has an answer.
    if (n != 0 && endsAfter(n - 1) && beginsBefore(0)) {
      // The first sample that ends after the start, and the last that begins before the end.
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
        // Rounded up: with b at a + 1, rounding down would set a to itself forever.
        const std::uint64_t mid = a + (b - a + 1) / 2;
        if (beginsBefore(mid))
          a = mid;
        else
          b = mid - 1;
      }
      // For samples of 10 ticks from 0 and q 1, [15, 30) gives lo 1 and a 2. The empty [10, 10)
      // gives lo 1 and a 0, so nothing overlaps.
      if (lo <= a) {
        // The first matching run fixes first and later ones only move last, so when times go back,
        // samples between the two may lie outside the range.
        if (!found) first = index + lo;
        last = index + a;
        found = true;
      }
    }
    // Unless a stated time goes back, every later sample begins at or after the end.
    return timeline.backwards || at(n) < end;
  });
  // The duration runs may count more samples than the chunks hold; the answer is cut to those that
  // exist.
  if (found && last >= timeline.samples) {
    if (first >= timeline.samples) return false;
    last = timeline.samples - 1;
  }
  return found;
}

std::optional<double> secondsOfSamples(const Timeline& timeline) {
  if (timeline.timeScale == 0) return std::nullopt;
  // Summed as doubles: counts and durations of 32 bits each could pass 2^64.
  double ticks = 0;
  // The starts are not read, so gaps between fragments do not count here.
  for (const auto& run : timeline.durations) ticks += double(run.first) * double(run.second);
  if (ticks == 0) return std::nullopt;
  return ticks / timeline.timeScale;
}

std::optional<double> secondsDecoded(const Timeline& timeline) {
  const std::uint64_t first = decodeTime(timeline, 0);
  // Testing the order first also keeps the unsigned subtraction from wrapping when a stated time
  // went back.
  if (timeline.timeScale == 0 || timeline.endTime <= first) return std::nullopt;
  return double(timeline.endTime - first) / timeline.timeScale;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
