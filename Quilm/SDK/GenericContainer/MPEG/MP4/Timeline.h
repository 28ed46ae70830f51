#pragma once

// Internal to the reader module: what a selection of frames needs of one
// track, and the exact arithmetic of its sample times.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct Timeline {
  std::uint32_t trackId = 0;
  std::uint32_t handlerType = 0;
  std::uint32_t timeScale = 0;  // the media's, else the movie's
  bool timed = false;           // a time-to-sample table or fragment durations
  // (sample count, duration) in decode order; equal neighbours are merged.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> durations;
  std::vector<std::size_t> runs;  // the track's runs in the chunk map, in sample order
  std::uint64_t samples = 0;      // samples in its chunks

  // Appends `times` samples of one duration.
  void addDurations(std::uint32_t duration, std::uint64_t times);
};

// The decode time of sample `sample` (the end of the last for samples); a
// sample beyond the durations lies at their end.
std::uint64_t decodeTime(const Timeline& timeline, std::uint64_t sample);

// The samples of `timeline` whose spans [t, t + d) overlap [t0, t1), both
// counted in `scale`: compared exactly in integers. False when none does.
bool samplesOverlapping(const Timeline& timeline, std::uint64_t t0, std::uint64_t t1, std::uint32_t scale,
                        std::uint64_t& first, std::uint64_t& last);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
