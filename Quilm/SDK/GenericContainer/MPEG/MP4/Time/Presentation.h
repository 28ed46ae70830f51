#pragma once

// Internal to the reader module: when a track's samples are shown. A
// sample presents at its decode time plus its composition offset, in media
// time; the track's edit list, when the reader applies it, places a window
// of that media on the movie's timeline.

#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/ExactTime.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// What the reader makes of an edit list: applied when it is an optional
// leading empty edit, then media edits at normal rate that play contiguous
// media (a last one of duration 0 runs to the end of the media); any other
// list is not applied at all. Needs both time scales.
EditWindow editWindowOf(const std::vector<Timeline::Edit>& edits, bool hasList, std::uint32_t mediaScale,
                        std::uint32_t movieScale);

// Where sample `sample` presents, in media time.
Exact presentationTime(const Timeline& timeline, std::uint64_t sample);

// The sync sample that decoding must start at to show the frames decoded
// from sample `lowest` on, the first of them shown at `firstShown`: the
// last at or before `lowest`, unless it presents after `firstShown`. Then
// the first frame is one of its leading pictures (decoded after it, shown
// before it: an open GOP's), which may refer to the GOP before, and the
// sync sample before is taken. None when no sample up to `lowest` is one.
std::optional<std::uint64_t> decodingStartFor(const Timeline& timeline, std::uint64_t lowest, Exact firstShown);

// The window of a track in its media time, as bounds over a denominator
// `q` (so that the end of an edit needs no rounding): [begin / q, end / q).
struct MediaBounds {
  Exact begin;
  Exact end;
  bool bounded;  // unset: the whole media shows
};

// An instant of the movie's timeline: num / den movie ticks (den > 0).
struct MovieInstant {
  Exact num;
  Exact den;
};

// Maps between a track's media time and the movie's, through its window
// when it is applied, else as stored. A movie time scale of 0 maps as
// though it were 1: nothing is applied then, and the tracks compare alike.
class TrackClock {
 public:
  TrackClock(const Timeline& timeline, std::uint32_t movieScale);

  // The movie instant of media time `media` / `q`.
  MovieInstant movieOf(Exact media, Exact q) const;
  // The media time of a movie instant, over the denominator movieScale * den.
  Exact mediaOf(const MovieInstant& instant) const;
  Exact mediaDenominator(const MovieInstant& instant) const { return mulExact(movieScale_, instant.den); }
  // Whether media time `media` presents inside the window, and where the
  // window ends in media time over the denominator movieScale.
  bool shows(Exact media) const;
  Exact endOverMovieScale() const;
  bool bounded() const { return window_.applied(); }
  bool endless() const { return !window_.applied() || !window_.duration; }
  const EditWindow& window() const { return window_; }
  Exact scale() const { return scale_; }
  Exact movieScale() const { return movieScale_; }

 private:
  EditWindow window_;
  Exact scale_;
  Exact movieScale_;
  Exact end_;  // endOverMovieScale()
};

// Every sample of a timeline in decode order, up to `samples`:
// visit(sample, presentation time, duration).
template <typename Visit>
void forEachPresentedSample(const Timeline& timeline, std::uint64_t samples, Visit&& visit) {
  const auto& starts = timeline.compositionStarts;
  std::size_t next = 0;  // the first run that starts after the sample
  const auto presentAt = [&](std::uint64_t sample, Exact decode, std::uint64_t d) {
    while (next < starts.size() && starts[next] <= sample) ++next;
    const bool offsetKnown = sample < timeline.compositionKnown && next != 0;
    visit(sample, decode + (offsetKnown ? timeline.compositionOffsets[next - 1] : 0), d);
  };
  std::uint64_t covered = 0;
  Exact end = 0;
  forEachRun(timeline, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    for (std::uint64_t k = 0; k < n && index + k < samples; ++k)
      presentAt(index + k, Exact(runStart) + Exact(k) * Exact(d), d);
    covered = index + n;
    end = Exact(runStart) + Exact(n) * Exact(d);
    return covered < samples;
  });
  // Samples beyond the durations lie at their end.
  for (std::uint64_t sample = covered; sample < samples; ++sample) presentAt(sample, end, 0);
}

// a < b, and b - a in movie ticks rounded down (0 unless a < b).
bool earlier(const MovieInstant& a, const MovieInstant& b);
Exact ticksBetween(const MovieInstant& a, const MovieInstant& b);
// The two instants over one denominator.
void toCommonDenominator(MovieInstant& a, MovieInstant& b);

// The frames of a video track in presentation order: its samples that
// present inside the window. Held as a range of samples when that order
// is the decode order, else as the samples' numbers.
struct PresentedFrames {
  const Timeline* timeline = nullptr;
  std::uint64_t firstSample = 0;
  std::uint64_t count = 0;
  std::vector<std::uint32_t> order;  // empty: samples firstSample .. firstSample + count - 1
  // The sum of the frames' shown durations, each cut where the window ends.
  double playedSeconds = 0;

  std::uint64_t sampleOf(std::uint64_t frame) const { return order.empty() ? firstSample + frame : order[frame]; }
};

PresentedFrames presentedFramesOf(const Timeline& video, std::uint32_t movieScale);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
