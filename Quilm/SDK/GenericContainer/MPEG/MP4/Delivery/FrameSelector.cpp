#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/FrameSelector.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/TrackDetails.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/ExactTime.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using namespace Essence::MPEG;

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/FrameSelector";
constexpr std::uint64_t NO_RANGE = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t FrameSelector::setBounds(std::uint64_t firstFrame, std::int64_t count) {
  const ChunkIndex& offsetToEditBlock_ = map_.chunks();  // name fixed by the interface; must not be "corrected"
  const FrameIndex& frameToChunck_ = map_.frames();      // name fixed by the interface; must not be "corrected"
  delivery_.setRange(offsetToEditBlock_.begin(), offsetToEditBlock_.end());
  if (offsetToEditBlock_.empty() || frameToChunck_.empty()) return NO_RANGE;
  if (count == 0) {
    delivery_.setRange(offsetToEditBlock_.end(), offsetToEditBlock_.end());
    return 0;
  }
  const std::optional<FrameToChunckInfo> first = frameToChunck_.find(firstFrame, offsetToEditBlock_);
  if (!first) return NO_RANGE;
  // The entry shown at the frame's chunk: another track's chunk at the same
  // offset may stand there, and then the checks below refuse the range.
  const auto editBlockIt = offsetToEditBlock_.find(first->chunckOffset);
  if (editBlockIt.atEnd()) return NO_RANGE;

  const auto firstChunck = offsetToEditBlock_.begin();
  // The expression and message texts are fixed by the interface and must not be "corrected".
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, firstChunck.essenceType() == MP4HANDLER_REFERENCE_AUDIO, "(firstChunck -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio as the first chunk in the file.");
  // The expression text is fixed by the interface and must not be "corrected".
  QUILM_CHECK(kSource, Cause::BoundsLayout, editBlockIt != offsetToEditBlock_.begin(), "editBlockIt != offsetToEditBlock_.begin ()");
  // The expression and message texts are fixed by the interface and must not be "corrected".
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, editBlockIt.essenceType() == MP4HANDLER_REFERENCE_VIDEO, "(editBlockIt -> second).essenceType == MP4HANDLER_REFERENCE_VIDEO", L"Expected Video for the seeked chunk.");
  delivery_.setStart(offsetToEditBlock_.before(editBlockIt));
  // The expression and message texts are fixed by the interface and must not be "corrected".
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, delivery_.start().essenceType() == MP4HANDLER_REFERENCE_AUDIO, "(curEditBlock_ -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio for the reference chunk.");

  if (count == -1) return first->indexInChunck;

  // The end frame wraps on purpose; an end that lies before the start (a
  // negative count, a wrapped sum, frames of a track stored earlier) leaves
  // the range open to the end of the file, so delivery can always finish.
  const std::uint64_t endFrame = firstFrame + static_cast<std::uint64_t>(count);
  const std::optional<FrameToChunckInfo> end = frameToChunck_.find(endFrame, offsetToEditBlock_);
  if (end) {
    auto endIt = offsetToEditBlock_.find(end->chunckOffset);
    if (!endIt.atEnd() && endIt.offset() >= delivery_.start().offset()) delivery_.setRange(delivery_.start(), ++endIt);
  }
  return first->indexInChunck;
}

FrameSelection FrameSelector::selectFrames(std::uint64_t firstFrame, std::int64_t count) {
  FrameSelection selection;
  selection.firstFrame = firstFrame;
  // Nothing is delivered unless something is selected.
  delivery_.setSelection({}, map_.chunks().end(), map_.chunks().end());
  const std::optional<VideoSpan> span = videoSpanOf(firstFrame, count, selection);
  if (!span) return selection;
  ChunkDelivery::SelectedChunks selected = selectTracks(*span, selection);
  std::sort(selection.tracks.begin(), selection.tracks.end(),
            [](const TrackSelection& a, const TrackSelection& b) { return a.trackId < b.trackId; });
  deliver(std::move(selected));
  return selection;
}

// The frames in presentation order, the video samples they need, and the
// span [t0, t1) they play on the movie's timeline; unset, with the
// selection's result saying why, when no frame is selected.
std::optional<FrameSelector::VideoSpan> FrameSelector::videoSpanOf(std::uint64_t firstFrame, std::int64_t count,
                                                                   FrameSelection& selection) const {
  using Result = SelectionResult;
  const PresentedFrames& frames = map_.presentedFrames();
  if (frames.timeline == nullptr || frames.count == 0) return std::nullopt;  // NoVideo
  if (count == 0 || count < -1) {
    selection.result = Result::EmptyRange;
    return std::nullopt;
  }
  if (firstFrame >= frames.count) {
    selection.result = Result::FirstFrameOutOfRange;
    return std::nullopt;
  }
  // A count past the last frame stops there.
  const std::uint64_t left = frames.count - firstFrame;
  const std::uint64_t n = count == -1 ? left : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count));
  selection.result = Result::Selected;
  selection.frameCount = n;
  const Timeline& video = *frames.timeline;
  // The earliest and the latest decoded of the frames.
  std::uint64_t lowest = frames.sampleOf(firstFrame);
  std::uint64_t highest = lowest + n - 1;
  if (!frames.order.empty()) {
    highest = lowest;
    for (std::uint64_t k = firstFrame; k < firstFrame + n; ++k) {
      lowest = std::min<std::uint64_t>(lowest, frames.order[k]);
      highest = std::max<std::uint64_t>(highest, frames.order[k]);
    }
  }
  const TrackClock clock(video, map_.movieTimeScale());
  const std::uint64_t lastShown = frames.sampleOf(firstFrame + n - 1);
  const Exact start = presentationTime(video, frames.sampleOf(firstFrame));
  const auto lastSpan = sampleSpan(video, lastShown);
  // The last frame shows for its own duration, cut where the edit ends.
  Exact end = mulExact(addExact(presentationTime(video, lastShown), Exact(lastSpan.second - lastSpan.first)),
                       clock.movieScale());
  if (!clock.endless()) end = std::min(end, clock.endOverMovieScale());
  VideoSpan span{&video,
                 lowest,
                 highest,
                 decodingStartFor(video, lowest, start),
                 start,
                 end,
                 clock.movieScale(),
                 clock.movieOf(start, 1),
                 clock.movieOf(end, clock.movieScale())};
  if (span.syncSample) span.firstSample = *span.syncSample;
  toCommonDenominator(span.t0, span.t1);
  return span;
}

// The video samples, and of every other timed track (the first of each ID)
// the samples presented with the frames.
ChunkDelivery::SelectedChunks FrameSelector::selectTracks(const VideoSpan& span, FrameSelection& selection) const {
  ChunkDelivery::SelectedChunks selected;
  std::map<std::uint32_t, bool> seen;
  for (const Timeline& timeline : map_.timelines()) {
    if (!seen.emplace(timeline.trackId, true).second) continue;
    if (&timeline != span.video) {
      if (timeline.timed && timeline.timeScale != 0) selectOther(timeline, span, selection, selected);
      continue;
    }
    if (!selectTrack(timeline, span.firstSample, span.lastSample, selection, selected)) continue;
    TrackSelection& track = selection.tracks.back();
    track.firstSyncSample = span.syncSample;
    track.timeScale = timeline.timeScale;
    track.leadIn = clampTo<std::int64_t>(subExact(span.firstShown, Exact(decodeTime(timeline, span.firstSample))));
    track.keep = clampTo<std::uint64_t>(subExact(ceilDiv(span.endShown, span.endDenominator), span.firstShown));
  }
  return selected;
}

bool FrameSelector::selectOther(const Timeline& timeline, const VideoSpan& span, FrameSelection& selection,
                                ChunkDelivery::SelectedChunks& chunks) const {
  const TrackClock clock(timeline, map_.movieTimeScale());
  // [t0, t1) in the track's media time, over q, inside its window.
  const Exact q = clock.mediaDenominator(span.t0);
  Exact lower = clock.mediaOf(span.t0);
  Exact upper = clock.mediaOf(span.t1);
  if (clock.bounded()) lower = std::max(lower, mulExact(Exact(clock.window().mediaStart), q));
  if (!clock.endless()) upper = std::min(upper, mulExact(clock.endOverMovieScale(), span.t0.den));
  if (lower >= upper) return false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  if (timeline.compositionOffsets.empty()) {
    if (!samplesOverlapping(timeline, lower, upper, q, first, last)) return false;
  } else {
    bool found = false;
    forEachPresentedSample(timeline, timeline.samples, [&](std::uint64_t sample, Exact time, std::uint64_t d) {
      const Exact at = mulExact(time, q);
      const bool overlaps = at < upper && (d == 0 ? at >= lower : mulExact(time + Exact(d), q) > lower);
      if (!overlaps) return;
      if (!found) first = sample;
      last = sample;
      found = true;
    });
    if (!found) return false;
  }
  // Compressed audio: the samples its decoder needs before the first.
  const std::uint64_t delivered = first - std::min<std::uint64_t>(first, prerollOf(timeline, first));
  if (!selectTrack(timeline, delivered, last, selection, chunks)) return false;
  const auto lastSpan = sampleSpan(timeline, last);
  const Exact firstStart = mulExact(presentationTime(timeline, first), q);
  const Exact lastEnd =
      mulExact(addExact(presentationTime(timeline, last), Exact(lastSpan.second - lastSpan.first)), q);
  const Exact shownFrom = std::max(lower, firstStart);
  const Exact shownTo = std::min(upper, lastEnd);
  TrackSelection& track = selection.tracks.back();
  track.timeScale = timeline.timeScale;
  const Exact from = floorDiv(shownFrom, q);
  track.leadIn = clampTo<std::int64_t>(subExact(from, Exact(decodeTime(timeline, delivered))));
  // PCM keeps every sample frame the span overlaps; other audio shows for
  // the span's length, rounded up, from its first instant.
  const Exact kept =
      holdsPcm(timeline.trackId) ? subExact(ceilDiv(shownTo, q), from) : ceilDiv(subExact(shownTo, shownFrom), q);
  track.keep = clampTo<std::uint64_t>(std::max<Exact>(0, kept));
  track.delay = clampTo<std::uint64_t>(ticksBetween(span.t0, clock.movieOf(shownFrom, q)));
  return true;
}

bool FrameSelector::holdsPcm(std::uint32_t trackId) const {
  const auto details = facts_.details_.find(trackId);
  return details != facts_.details_.end() && details->second.pcm.has_value();
}

// A roll group's distance, else one packet for AAC; for MPEG audio, what
// its frames' bit reservoir and filter bank need, read from the frame.
std::uint64_t FrameSelector::prerollOf(const Timeline& timeline, std::uint64_t first) const {
  const auto track = facts_.tracks_.find(timeline.trackId);
  const auto details = facts_.details_.find(timeline.trackId);
  const bool rolls = timeline.preroll != 0;
  if (!rolls && track != facts_.tracks_.end() && details != facts_.details_.end() &&
      isMpegAudio(track->second.codingName, details->second)) {
    return mpegAudio_.framesBefore(timeline, first);
  }
  return timeline.preroll;
}

// Delivery from the lowest selected chunk to the highest, of each track
// only its own selected chunks.
void FrameSelector::deliver(ChunkDelivery::SelectedChunks selected) {
  if (selected.empty()) return;
  const ChunkIndex& chunks = map_.chunks();
  std::uint64_t lowest = NO_RANGE;
  std::uint64_t highest = 0;
  for (const auto& entry : selected) {
    lowest = std::min(lowest, entry.second.first);
    highest = std::max(highest, entry.second.second);
  }
  auto end = chunks.lowerBound(highest);
  if (!end.atEnd()) ++end;
  delivery_.setSelection(std::move(selected), chunks.lowerBound(lowest), end);
}

// Samples first .. last of a track, mapped onto its chunks in sample order:
// the chunks that hold them, and how many samples of the first come before.
bool FrameSelector::selectTrack(const Timeline& timeline, std::uint64_t first, std::uint64_t last, FrameSelection& out,
                                ChunkDelivery::SelectedChunks& chunks) const {
  std::uint64_t start = 0;  // the sample number of the chunk's first sample
  bool found = false;
  TrackSelection track;
  track.trackId = timeline.trackId;
  track.sampleCount = last - first + 1;
  track.firstSample = first;
  std::pair<std::uint64_t, std::uint64_t> range{0, 0};
  // The frame index knows the stored chunk of each sample of the video it
  // numbers, also where its table listed chunks out of offset order (which
  // the stored order of a run does not keep).
  const FrameRange indexed = map_.selectableFrames();
  const FrameIndex& frames = map_.frames();
  if (!indexed.empty() && last < indexed.end - indexed.begin &&
      map_.timelineOfRun(frames.placeOf(indexed.begin).run) == &timeline) {
    const ChunkPlace from = frames.chunkOf(indexed.begin + first);
    const ChunkPlace to = frames.chunkOf(indexed.begin + last);
    if (map_.chunks().holds(from) && map_.chunks().holds(to)) {
      track.skipSamples = frames.placeOf(indexed.begin + first).indexInChunk;
      range = std::minmax(map_.chunks().offsetAt(from), map_.chunks().offsetAt(to));
      chunks[timeline.trackId] = range;
      out.tracks.push_back(track);
      return true;
    }
  }
  for (const std::size_t run : timeline.runs) {
    map_.chunks().forEachChunkOf(run, [&](std::uint64_t offset, std::uint32_t samples) {
      const std::uint64_t end = start + samples;
      if (samples != 0 && end > first && start <= last) {
        if (!found) {
          track.skipSamples = first - start;
          range.first = offset;
          found = true;
        }
        range.second = offset;
      }
      start = end;
    });
  }
  if (!found) return false;
  chunks[timeline.trackId] = range;
  out.tracks.push_back(track);
  return true;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
