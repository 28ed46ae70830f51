#pragma once

// Internal to the reader module: the timing behind editRate() and
// duration() when no frame is mapped: the first video track's frame count
// and the first non-zero video sample duration, in the time scale that
// duration counts in.

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "Quilm/SDK/Templates/Rational.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

constexpr std::uint64_t UNKNOWN_COUNT = std::numeric_limits<std::uint64_t>::max();

class EditRateClock {
 public:
  // The movie header's time scale: the rate's scale when the video track
  // that sets it has no media time scale.
  void setMovieTimeScale(std::uint32_t timeScale) { timeScale_ = timeScale; }
  std::uint32_t movieTimeScale() const { return timeScale_; }

  // A video track's time-to-sample entries (count, duration). The first
  // video track fixes the frame count; the first non-zero duration met fixes
  // the frame duration. True when this track's duration became the rate's.
  template <typename Entries>
  bool takeVideoDurations(const Entries& entries, std::size_t entryCount, std::optional<std::uint32_t> mediaTimeScale) {
    bool setsRate = false;
    std::uint64_t sampleSum = 0;
    for (std::size_t index = 0; index < entryCount; ++index) {
      sampleSum += entries[index].first;
      if (entries[index].second != 0 && sampleDelta_ == 0) {
        sampleDelta_ = entries[index].second;
        sampleDeltaTimeScale_ = mediaTimeScale;
        setsRate = true;
      }
    }
    if (frameCount_ == UNKNOWN_COUNT) frameCount_ = sampleSum;
    return setsRate;
  }
  // The media time scale of the track whose duration is the rate's, read
  // after its durations.
  void takeMediaTimeScale(std::uint32_t timeScale) { sampleDeltaTimeScale_ = timeScale; }
  // A movie whose 'moov' gave no frame duration is timed by its fragments.
  void takeFragmentDuration(std::uint32_t duration, std::optional<std::uint32_t> mediaTimeScale) {
    if (sampleDelta_ != 0 || duration == 0) return;
    sampleDelta_ = duration;
    sampleDeltaTimeScale_ = mediaTimeScale;
  }
  bool timed() const { return sampleDelta_ != 0; }
  std::uint64_t frameCount() const { return frameCount_; }
  Templates::Rational<int> editRate() const;

 private:
  std::uint64_t frameCount_ = UNKNOWN_COUNT;
  std::uint32_t timeScale_ = 0;
  std::uint32_t sampleDelta_ = 0;
  std::optional<std::uint32_t> sampleDeltaTimeScale_;  // unset: the movie's time scale
};

// num/den in lowest terms when both fit `limit`; else the fraction with
// terms up to `limit` closest to it. den > 0.
std::pair<std::uint64_t, std::uint64_t> closestFraction(std::uint64_t num, std::uint64_t den, std::uint64_t limit);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
