#pragma once

// Internal to the reader module: a fragment run of uncompressed audio
// counted and timed in sample frames, as the 'moov' tables of such a track
// count them, rather than in the run's entries (often one per packet of
// 1,024 frames).

#include <cstdint>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// The entries of one run as read, equal neighbours merged: a run's entries
// are few distinct ones (a packet size and a short last one).
class PcmRunEntries final : public Essence::MPEG::MP4DurationSink {
 public:
  struct Entries {
    std::uint32_t duration;
    std::uint32_t size;  // in the run's units: bytes over the byte factor
    std::uint64_t count;
  };
  void add(std::uint32_t duration, std::uint64_t times) override { addSized(duration, 0, times); }
  void addSized(std::uint32_t duration, std::uint32_t size, std::uint64_t times) override;
  const std::vector<Entries>& entries() const { return entries_; }

 private:
  std::vector<Entries> entries_;
};

// How a run's entries map to sample frames.
class PcmRunTiming {
 public:
  // `byteFactor`: bytes per unit of the entries' sizes; `frameBytes`: bytes
  // per sample frame (not 0); `ticksPerFrame`: the ticks of one sample
  // period, the time scale over the sample rate (0 when that is not whole).
  PcmRunTiming(const PcmRunEntries& entries, std::uint64_t byteFactor, std::uint64_t frameBytes,
               std::uint64_t ticksPerFrame = 0);

  // The whole frames the run holds: its bytes over the frame's, rounded down.
  std::uint64_t frames() const { return frames_; }
  // Whether the run's bytes are a whole number of frames.
  bool wholeFrames() const { return wholeFrames_; }
  // Entries that add a time run each to the timeline (see timeOn), which
  // cost the file no bytes when the run's entries are all its defaults.
  std::uint64_t entriesTimedOneByOne() const;
  // Entries whose duration is shorter than their frames' sample periods:
  // the file contradicts itself.
  std::uint64_t entriesShorterThanTheirFrames() const;

  // Adds the run's frames to the timeline. Each entry starts where the
  // durations of the entries before it end, so that entry times stay as the
  // file gives them. A frame lasts one sample period: an entry longer than
  // its frames plays them from its start and leaves the rest as a gap.
  // Where the sample period is not a whole number of ticks, or an entry is
  // shorter than its frames, its duration d is shared among its f frames:
  // frame k starts at k * (d / f) + min(k, d % f) (integer division), so the
  // first d % f frames last one tick longer than the rest. An entry of no
  // whole frame leaves a gap of its duration. When an entry holds part of a
  // frame, the entries are not kept apart: the run's whole duration is
  // shared the same way among its frames.
  void timeOn(TimelineWriter& timeline) const;

 private:
  void spread(TimelineWriter& timeline, std::uint64_t duration, std::uint64_t frames, std::uint64_t times) const;
  // Whether an entry of `frames` frames over `duration` ticks lasts longer than its frames.
  bool outlasts(std::uint64_t duration, std::uint64_t frames) const {
    return ticksPerFrame_ != 0 && frames != 0 && Wide(duration) > Wide(frames) * ticksPerFrame_;
  }
  using Wide = unsigned __int128;
  bool entriesWholeFrames() const;

  const PcmRunEntries& entries_;
  std::uint64_t byteFactor_;
  std::uint64_t frameBytes_;
  std::uint64_t ticksPerFrame_;
  std::uint64_t frames_ = 0;
  bool wholeFrames_ = true;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
