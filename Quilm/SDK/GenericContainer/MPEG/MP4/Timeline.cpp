#include "Quilm/SDK/GenericContainer/MPEG/MP4/Timeline.h"

#include <limits>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {
using Wide = unsigned __int128;
}  // namespace

void Timeline::addDurations(std::uint32_t duration, std::uint64_t times) {
  while (times != 0) {
    if (!durations.empty() && durations.back().second == duration &&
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

std::uint64_t decodeTime(const Timeline& timeline, std::uint64_t sample) {
  std::uint64_t time = 0;
  for (const auto& run : timeline.durations) {
    const std::uint64_t n = std::min<std::uint64_t>(run.first, sample);
    time += n * run.second;
    sample -= n;
    if (sample == 0) break;
  }
  return time;
}

bool samplesOverlapping(const Timeline& timeline, std::uint64_t t0, std::uint64_t t1, std::uint32_t scale,
                        std::uint64_t& first, std::uint64_t& last) {
  // A sample from a to a + d (in the track's scale s) overlaps [t0, t1) (in
  // scale v) when a * v < t1 * s and (a + d) * v > t0 * s.
  const Wide s = timeline.timeScale;
  const Wide v = scale;
  const Wide start = Wide(t0) * s;
  const Wide end = Wide(t1) * s;
  bool found = false;
  std::uint64_t runStart = 0;  // decode time of the run's first sample
  std::uint64_t index = 0;     // its sample number
  for (const auto& run : timeline.durations) {
    const std::uint64_t n = run.first;
    const std::uint64_t d = run.second;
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
    runStart += n * d;
    index += n;
    if (Wide(runStart) * v >= end) break;  // every later sample begins at or after t1
  }
  if (found && last >= timeline.samples) {
    if (first >= timeline.samples) return false;
    last = timeline.samples - 1;
  }
  return found;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
