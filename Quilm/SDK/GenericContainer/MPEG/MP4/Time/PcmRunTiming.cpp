#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/PcmRunTiming.h"

#include <limits>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

void PcmRunEntries::addSized(std::uint32_t duration, std::uint32_t size, std::uint64_t times) {
  if (times == 0) return;
  if (!entries_.empty() && entries_.back().duration == duration && entries_.back().size == size) {
    entries_.back().count += times;
  } else {
    entries_.push_back({duration, size, times});
  }
}

// The run's bytes were checked to fit 64 bits; summed wide all the same, so
// that no entry count can wrap the sum.
PcmRunTiming::PcmRunTiming(const PcmRunEntries& entries, std::uint64_t byteFactor, std::uint64_t frameBytes,
                           std::uint64_t ticksPerFrame)
    : entries_(entries), byteFactor_(byteFactor), frameBytes_(frameBytes), ticksPerFrame_(ticksPerFrame) {
  Wide bytes = 0;
  for (const auto& e : entries_.entries()) bytes += Wide(e.size) * byteFactor_ * e.count;
  frames_ = static_cast<std::uint64_t>(bytes / frameBytes_);
  wholeFrames_ = bytes % frameBytes_ == 0;
}

bool PcmRunTiming::entriesWholeFrames() const {
  for (const auto& e : entries_.entries()) {
    if ((Wide(e.size) * byteFactor_) % frameBytes_ != 0) return false;
  }
  return true;
}

std::uint64_t PcmRunTiming::entriesTimedOneByOne() const {
  if (!entriesWholeFrames()) return 0;
  std::uint64_t alone = 0;
  for (const auto& e : entries_.entries()) {
    const std::uint64_t frames = std::uint64_t(e.size) * byteFactor_ / frameBytes_;
    // An entry that outlasts its frames leaves a gap: a stated start each.
    if (outlasts(e.duration, frames) || (frames != 0 && e.duration % frames != 0)) alone += e.count;
  }
  return alone;
}

std::uint64_t PcmRunTiming::entriesShorterThanTheirFrames() const {
  if (ticksPerFrame_ == 0 || !entriesWholeFrames()) return 0;
  std::uint64_t shorter = 0;
  for (const auto& e : entries_.entries()) {
    const std::uint64_t frames = std::uint64_t(e.size) * byteFactor_ / frameBytes_;
    if (Wide(e.duration) < Wide(frames) * ticksPerFrame_) shorter += e.count;
  }
  return shorter;
}

// `times` entries of `frames` frames each over `duration` ticks each.
void PcmRunTiming::spread(TimelineWriter& timeline, std::uint64_t duration, std::uint64_t frames,
                          std::uint64_t times) const {
  if (frames == 0) {
    // No frame to time: the entries' time passes all the same.
    if (duration != 0) timeline.leaveGap(duration * times);
    return;
  }
  if (outlasts(duration, frames) && ticksPerFrame_ <= std::numeric_limits<std::uint32_t>::max()) {
    for (std::uint64_t t = 0; t < times; ++t) {
      timeline.addDurations(static_cast<std::uint32_t>(ticksPerFrame_), frames);
      timeline.leaveGap(duration - frames * ticksPerFrame_);
    }
    return;
  }
  const std::uint64_t each = duration / frames;
  const std::uint64_t longer = duration % frames;
  if (each >= std::numeric_limits<std::uint32_t>::max()) {
    // Longer than any duration a sample can have (one run's duration shared
    // by few frames): the frames start together, the run still ends in time.
    timeline.addDurations(0, frames);
    timeline.leaveGap(duration);
    return;
  }
  if (longer == 0) {
    timeline.addDurations(static_cast<std::uint32_t>(each), frames * times);
    return;
  }
  for (std::uint64_t t = 0; t < times; ++t) {
    timeline.addDurations(static_cast<std::uint32_t>(each + 1), longer);
    timeline.addDurations(static_cast<std::uint32_t>(each), frames - longer);
  }
}

void PcmRunTiming::timeOn(TimelineWriter& timeline) const {
  if (entriesWholeFrames()) {
    for (const auto& e : entries_.entries()) {
      spread(timeline, e.duration, std::uint64_t(e.size) * byteFactor_ / frameBytes_, e.count);
    }
  } else {
    std::uint64_t duration = 0;  // below 2^32 entries of durations below 2^32 each
    for (const auto& e : entries_.entries()) duration += std::uint64_t(e.duration) * e.count;
    spread(timeline, duration, frames_, 1);
  }
  timeline.addSyncStates(true, frames_);
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
