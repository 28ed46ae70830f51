#pragma once

// Internal to the reader module: what a selection of frames needs of one
// track, and the exact arithmetic of its sample times.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// How the reader applies a track's edit list to its media.
struct EditWindow {
  // None: no list. NotApplied: a list the reader does not apply; the track
  // keeps its unedited timeline, as without one.
  enum class Kind { None, Applied, NotApplied };
  Kind kind = Kind::None;
  std::uint64_t delay = 0;      // movie time scale: the leading empty edit
  std::int64_t mediaStart = 0;  // media time scale: where the shown media begins
  // Movie time scale: how long the media edits play; unset, to the end of the media.
  std::optional<std::uint64_t> duration;
  bool applied() const { return kind == Kind::Applied; }
};

struct Timeline {
  std::uint32_t trackId = 0;
  std::uint32_t handlerType = 0;
  std::uint32_t timeScale = 0;  // the media's, else the movie's
  bool timed = false;           // a time-to-sample table or fragment durations
  // (sample count, duration) in decode order; equal neighbours are merged
  // unless the later begins at a stated decode time.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> durations;
  // The runs of `durations` whose first sample decodes at a stated time
  // (a fragment's 'tfdt'); every other run follows the one before.
  struct Start {
    std::size_t run;
    std::uint64_t time;
  };
  std::vector<Start> starts;
  std::uint64_t endTime = 0;  // where the last run ends
  bool fragmented = false;    // some of its samples lie in movie fragments
  bool backwards = false;     // a stated time lies before the end of the runs before it
  // The sync samples, as runs (first sample, count) in sample order: a
  // sample between two runs is not one. Of the first `syncKnown` samples.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> syncRuns;
  std::uint64_t syncKnown = 0;
  std::uint64_t syncCount = 0;
  bool syncUnknown = false;  // a sync sample table could not be read: no sample is known to be one
  // The composition offsets, as runs in sample order: run k starts at
  // sample compositionStarts[k] with offset compositionOffsets[k] and lasts
  // up to the next; of the first `compositionKnown` samples, every later
  // one presents at its decode time. Two arrays, not pairs: no padding.
  // Empty for a track whose samples all present at their decode times.
  std::vector<std::uint64_t> compositionStarts;
  std::vector<std::int32_t> compositionOffsets;
  std::uint64_t compositionKnown = 0;
  // The edit list as read ('elst'): how the media maps onto the movie.
  struct Edit {
    std::uint64_t segmentDuration;  // movie time scale
    std::int64_t mediaTime;         // media time scale; -1 an empty edit
    std::int32_t mediaRate;         // 16.16 fixed point
  };
  std::vector<Edit> edits;
  bool hasEditList = false;
  EditWindow window;  // what the list does, once the movie's time scale is known
  // Samples a decoder must decode before the first it plays: the 'roll'
  // distance, else one for AAC.
  std::uint32_t preroll = 0;
  // Fragment runs of PCM that are not a whole number of frames, and where
  // the first of them lies.
  std::uint64_t partialFrameRuns = 0;
  std::uint64_t firstPartialFrameRun = 0;
  // Fragment entries of PCM shorter than their frames' sample periods.
  std::uint64_t pcmEntriesShorterThanFrames = 0;
  std::vector<std::size_t> runs;  // the track's runs in the chunk map, in sample order
  std::uint64_t samples = 0;      // samples in its chunks

  // Appends `times` samples of one duration.
  void addDurations(std::uint32_t duration, std::uint64_t times);
  // The next sample added decodes at `time`: a gap when it lies past the end,
  // nothing new when it is the end.
  void startAt(std::uint64_t time);
  // The next `times` samples are sync samples, or are not.
  void addSyncStates(bool sync, std::uint64_t times);
  // The next `times` samples present `offset` after their decode times.
  void addCompositionOffsets(std::int32_t offset, std::uint64_t times);
};

// The one way a producer writes a track's timeline: in decode order, a
// run of samples at a time. It reads nothing back, so what a producer
// writes cannot depend on how the timeline stores it.
class TimelineWriter {
 public:
  explicit TimelineWriter(Timeline& timeline) : timeline_(timeline) {}

  // The media's time scale, once its header is read.
  void setTimeScale(std::uint32_t timeScale) { timeline_.timeScale = timeScale; }
  // The track's samples are timed: a time-to-sample table or fragment durations.
  void markTimed() { timeline_.timed = true; }
  void addDurations(std::uint32_t duration, std::uint64_t times) { timeline_.addDurations(duration, times); }
  // The next sample decodes at `time` (a fragment's stated decode time).
  void startAt(std::uint64_t time) { timeline_.startAt(time); }
  // The next sample decodes `ticks` after the end of those before it.
  void leaveGap(std::uint64_t ticks) { timeline_.startAt(timeline_.endTime + ticks); }
  void addSyncStates(bool sync, std::uint64_t times) { timeline_.addSyncStates(sync, times); }
  // A sync sample table could not be read: no sample is known to be one.
  void markSyncUnknown() { timeline_.syncUnknown = true; }
  void addCompositionOffsets(std::int32_t offset, std::uint64_t times) {
    timeline_.addCompositionOffsets(offset, times);
  }
  // Samples added so far that stated no composition offset present at
  // their decode times: called before the first that states one.
  void presentUnstatedAtDecodeTimes() {
    if (timeline_.compositionKnown < timeline_.samples) {
      timeline_.addCompositionOffsets(0, timeline_.samples - timeline_.compositionKnown);
    }
  }
  // The edit list as read; placed on the movie's timeline when the map is sealed.
  void setEdits(std::vector<Timeline::Edit> edits) {
    timeline_.hasEditList = true;
    timeline_.edits = std::move(edits);
  }
  // Samples a decoder must decode before the first it plays.
  void setPreroll(std::uint32_t samples) { timeline_.preroll = samples; }
  // A fragment run of PCM at `offset` holds a part of a frame past its whole ones.
  void notePcmEntriesShorterThanFrames(std::uint64_t entries) { timeline_.pcmEntriesShorterThanFrames += entries; }
  void notePartialFrameRun(std::uint64_t offset) {
    if (timeline_.partialFrameRuns++ == 0) timeline_.firstPartialFrameRun = offset;
  }

 private:
  Timeline& timeline_;
};

// The composition offset of sample `sample`.
std::int32_t compositionOffset(const Timeline& timeline, std::uint64_t sample);

// The runs of a timeline in order: visit(decode time of the run's first
// sample, its first sample's number, samples, duration) until it answers false.
template <typename Visit>
void forEachRun(const Timeline& timeline, Visit&& visit) {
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

// The last sync sample at or before `sample`; none when no sample up to it is one.
std::optional<std::uint64_t> syncSampleAtOrBefore(const Timeline& timeline, std::uint64_t sample);

// The summed durations of the samples in seconds; unset when they sum to 0
// or the time scale is 0.
std::optional<double> secondsOfSamples(const Timeline& timeline);
// From the first sample's decode time to the end of the last in seconds,
// gaps between fragments included; unset when that is 0 or the time scale is 0.
std::optional<double> secondsDecoded(const Timeline& timeline);

// The decode time of sample `sample`; a sample beyond the durations lies at
// their end.
std::uint64_t decodeTime(const Timeline& timeline, std::uint64_t sample);

// Where sample `sample` begins and ends; a sample beyond the durations
// begins and ends at their end.
std::pair<std::uint64_t, std::uint64_t> sampleSpan(const Timeline& timeline, std::uint64_t sample);

// The samples of `timeline` whose decode spans [t, t + d) overlap [t0, t1),
// both counted in `scale`: compared exactly in integers. A sample of
// duration 0 overlaps when t0 <= t < t1. False when none does.
bool samplesOverlapping(const Timeline& timeline, std::uint64_t t0, std::uint64_t t1, std::uint32_t scale,
                        std::uint64_t& first, std::uint64_t& last);
// The same for [start / q, end / q) in the track's own time scale (q > 0).
bool samplesOverlapping(const Timeline& timeline, __int128 start, __int128 end, __int128 q, std::uint64_t& first,
                        std::uint64_t& last);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
