#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Presentation.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

constexpr std::int32_t NORMAL_RATE = 0x10000;

Exact gcdOf(Exact a, Exact b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const Exact r = a % b;
    a = b;
    b = r;
  }
  return a;
}

MovieInstant reduced(MovieInstant instant) {
  const Exact g = gcdOf(instant.num, instant.den);
  if (g > 1) {
    instant.num /= g;
    instant.den /= g;
  }
  return instant;
}

EditWindow notApplied() {
  EditWindow window;
  window.kind = EditWindow::Kind::NotApplied;
  return window;
}

}  // namespace

EditWindow editWindowOf(const std::vector<Timeline::Edit>& edits, bool hasList, std::uint32_t mediaScale,
                        std::uint32_t movieScale) {
  if (!hasList || edits.empty()) return EditWindow();
  if (mediaScale == 0 || movieScale == 0) return notApplied();
  EditWindow window;
  std::size_t first = 0;
  if (edits[0].mediaTime == -1) {
    window.delay = edits[0].segmentDuration;
    first = 1;
  }
  if (first == edits.size()) return notApplied();  // nothing of the media is shown
  Exact total = 0;
  for (std::size_t k = first; k < edits.size(); ++k) {
    const Timeline::Edit& edit = edits[k];
    if (edit.mediaTime < 0 || edit.mediaRate != NORMAL_RATE) return notApplied();
    const bool last = k + 1 == edits.size();
    if (edit.segmentDuration == 0 && !last) return notApplied();
    if (k > first) {
      // Contiguous: this edit's media starts where the one before ends.
      const Timeline::Edit& before = edits[k - 1];
      const Exact ends = Exact(before.mediaTime) * movieScale + Exact(before.segmentDuration) * mediaScale;
      if (Exact(edit.mediaTime) * movieScale != ends) return notApplied();
    }
    total += edit.segmentDuration;
  }
  window.kind = EditWindow::Kind::Applied;
  window.mediaStart = edits[first].mediaTime;
  if (edits.back().segmentDuration != 0) window.duration = clampTo<std::uint64_t>(total);
  return window;
}

Exact presentationTime(const Timeline& timeline, std::uint64_t sample) {
  return Exact(decodeTime(timeline, sample)) + compositionOffset(timeline, sample);
}

std::optional<std::uint64_t> decodingStartFor(const Timeline& timeline, std::uint64_t lowest, Exact firstShown) {
  std::optional<std::uint64_t> sync = syncSampleAtOrBefore(timeline, lowest);
  while (sync && *sync != 0 && presentationTime(timeline, *sync) > firstShown) {
    const std::optional<std::uint64_t> earlier = syncSampleAtOrBefore(timeline, *sync - 1);
    if (!earlier) break;  // the track's first GOP: nothing before it to refer to
    sync = earlier;
  }
  return sync;
}

TrackClock::TrackClock(const Timeline& timeline, std::uint32_t movieScale)
    : window_(timeline.window),
      scale_(timeline.timeScale == 0 ? 1 : timeline.timeScale),
      movieScale_(movieScale == 0 ? 1 : movieScale) {
  if (!window_.applied()) window_ = EditWindow();
  end_ =
      addExact(mulExact(Exact(window_.mediaStart), movieScale_), mulExact(Exact(window_.duration.value_or(0)), scale_));
}

MovieInstant TrackClock::movieOf(Exact media, Exact q) const {
  const Exact delay = mulExact(mulExact(Exact(window_.delay), q), scale_);
  const Exact shift = subExact(media, mulExact(Exact(window_.mediaStart), q));
  return reduced({addExact(delay, mulExact(shift, movieScale_)), mulExact(q, scale_)});
}

bool earlier(const MovieInstant& a, const MovieInstant& b) { return mulExact(a.num, b.den) < mulExact(b.num, a.den); }

Exact ticksBetween(const MovieInstant& a, const MovieInstant& b) {
  if (!earlier(a, b)) return 0;
  return floorDiv(subExact(mulExact(b.num, a.den), mulExact(a.num, b.den)), mulExact(a.den, b.den));
}

void toCommonDenominator(MovieInstant& a, MovieInstant& b) {
  if (a.den == b.den) return;
  const Exact g = gcdOf(a.den, b.den);
  const Exact toA = b.den / g;
  const Exact toB = a.den / g;
  a = {mulExact(a.num, toA), mulExact(a.den, toA)};
  b = {mulExact(b.num, toB), mulExact(b.den, toB)};
}

Exact TrackClock::mediaOf(const MovieInstant& instant) const {
  const Exact start = mulExact(mulExact(Exact(window_.mediaStart), movieScale_), instant.den);
  const Exact past = subExact(instant.num, mulExact(Exact(window_.delay), instant.den));
  return addExact(start, mulExact(past, scale_));
}

Exact TrackClock::endOverMovieScale() const { return end_; }

bool TrackClock::shows(Exact media) const {
  if (!window_.applied()) return true;
  if (media < window_.mediaStart) return false;
  return endless() || mulExact(media, movieScale_) < endOverMovieScale();
}

namespace {

// The frames of a track whose samples present at their decode times, in
// decode order that never goes back: those inside the window are one range
// of samples, found run by run.
PresentedFrames framesInDecodeOrder(const Timeline& video, const TrackClock& clock, std::uint64_t samples) {
  PresentedFrames frames;
  frames.timeline = &video;
  const Exact movieScale = clock.movieScale();
  const Exact end = clock.endOverMovieScale();
  Exact shown = 0;  // over movieScale * scale
  Exact lastEnd = 0;
  const auto take = [&](std::uint64_t index, Exact runStart, std::uint64_t n, std::uint64_t d) {
    // Samples k of the run present at runStart + k * d.
    Exact from = 0;
    Exact to = n;
    if (clock.bounded()) {
      const Exact before = subExact(Exact(clock.window().mediaStart), runStart);
      if (before > 0) from = d == 0 ? to : std::min(to, ceilDiv(before, Exact(d)));
      if (!clock.endless()) {
        const Exact room = subExact(end, mulExact(runStart, movieScale));
        const Exact fit = room <= 0 ? 0 : d == 0 ? to : ceilDiv(room, mulExact(Exact(d), movieScale));
        to = std::min(to, fit);
      }
    }
    if (from >= to) return;
    if (frames.count == 0) frames.firstSample = index + static_cast<std::uint64_t>(from);
    frames.count += static_cast<std::uint64_t>(to - from);
    shown = addExact(shown, mulExact(mulExact(to - from, Exact(d)), movieScale));
    lastEnd = mulExact(runStart + to * Exact(d), movieScale);
  };
  std::uint64_t covered = 0;
  Exact runsEnd = 0;
  forEachRun(video, [&](std::uint64_t runStart, std::uint64_t index, std::uint64_t n, std::uint64_t d) {
    take(index, Exact(runStart), std::min(n, samples - index), d);
    covered = index + n;
    runsEnd = Exact(runStart) + Exact(n) * Exact(d);
    return covered < samples;
  });
  // Samples beyond the durations lie at their end.
  if (covered < samples) take(covered, runsEnd, samples - covered, 0);
  // Only the last frame can reach past the end of the window.
  if (frames.count != 0 && !clock.endless() && lastEnd > end) shown = subExact(shown, subExact(lastEnd, end));
  frames.playedSeconds =
      static_cast<double>(shown) / (static_cast<double>(movieScale) * static_cast<double>(clock.scale()));
  return frames;
}

using Timed = std::pair<Exact, std::uint32_t>;  // a presentation time and its sample

// Sorts samples given in decode order by presentation time, the earlier
// decoded first among equal times, through a heap of the latest
// REORDER_DEPTH: encoders reorder frames within a few of each other. Fails
// once a sample presents before one already given out (it was moved
// further): the order is then incomplete.
class NearlySorted {
 public:
  explicit NearlySorted(std::vector<std::uint32_t>& order) : order_(order) { heap_.reserve(REORDER_DEPTH + 1); }

  void add(Exact time, std::uint64_t sample) {
    if (!sorted_) return;
    heap_.emplace_back(time, static_cast<std::uint32_t>(sample));
    std::push_heap(heap_.begin(), heap_.end(), later);
    if (heap_.size() > REORDER_DEPTH) giveOut();
  }
  // Whether every sample came out in order.
  bool finish() {
    while (sorted_ && !heap_.empty()) giveOut();
    return sorted_;
  }

 private:
  static constexpr std::size_t REORDER_DEPTH = 64;
  static bool later(const Timed& a, const Timed& b) { return b < a; }
  void giveOut() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    if (last_ && heap_.back() < *last_) sorted_ = false;
    last_ = heap_.back();
    order_.push_back(heap_.back().second);
    heap_.pop_back();
  }

  std::vector<std::uint32_t>& order_;
  std::vector<Timed> heap_;
  std::optional<Timed> last_;
  bool sorted_ = true;
};

}  // namespace

PresentedFrames presentedFramesOf(const Timeline& video, std::uint32_t movieScale) {
  const TrackClock clock{video, movieScale};
  const std::uint64_t samples = std::min<std::uint64_t>(video.samples, std::numeric_limits<std::uint32_t>::max());
  if (video.compositionOffsets.empty() && !video.backwards) return framesInDecodeOrder(video, clock, samples);
  PresentedFrames frames;
  frames.timeline = &video;
  bool inOrder = true;  // the shown samples are one range, in decode order
  std::uint64_t lastSample = 0;
  Exact lastTime = 0;
  Exact shown = 0;  // over movieScale * scale
  NearlySorted sorter(frames.order);
  forEachPresentedSample(video, samples, [&](std::uint64_t sample, Exact time, std::uint64_t duration) {
    if (!clock.shows(time)) return;
    if (frames.count == 0) {
      frames.firstSample = sample;
    } else if (sample != lastSample + 1 || time < lastTime) {
      inOrder = false;
    }
    lastSample = sample;
    lastTime = time;
    ++frames.count;
    Exact span = mulExact(Exact(duration), clock.movieScale());
    if (!clock.endless())
      span = std::min(span, subExact(clock.endOverMovieScale(), mulExact(time, clock.movieScale())));
    shown = addExact(shown, span);
    sorter.add(time, sample);
  });
  frames.playedSeconds =
      static_cast<double>(shown) / (static_cast<double>(clock.movieScale()) * static_cast<double>(clock.scale()));
  const bool sorted = sorter.finish();
  if (inOrder) {
    frames.order = {};
  } else if (!sorted) {
    // A frame moved further than the heap holds: all of them sorted at once.
    std::vector<Timed> byTime;
    byTime.reserve(frames.count);
    forEachPresentedSample(video, samples, [&](std::uint64_t sample, Exact time, std::uint64_t) {
      if (clock.shows(time)) byTime.emplace_back(time, static_cast<std::uint32_t>(sample));
    });
    std::sort(byTime.begin(), byTime.end());
    frames.order.clear();
    for (const Timed& entry : byTime) frames.order.push_back(entry.second);
  }
  frames.order.shrink_to_fit();
  return frames;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
