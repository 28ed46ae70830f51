#include "Quilm/SDK/GenericContainer/MPEG/MP4/FrameSelector.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

using namespace Essence::MPEG;

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/FrameSelector";
constexpr std::uint64_t NO_RANGE = std::numeric_limits<std::uint64_t>::max();

}  // namespace

std::uint64_t FrameSelector::setBounds(std::uint64_t firstFrame, std::int64_t count) {
  const ChunkIndex& offsetToEditBlock_ = map_.chunks();
  const FrameIndex& frameToChunck_ = map_.frames();
  delivery_.setRange(offsetToEditBlock_.begin(), offsetToEditBlock_.end());
  if (offsetToEditBlock_.empty() || frameToChunck_.empty()) return NO_RANGE;
  if (count == 0) {
    delivery_.setRange(offsetToEditBlock_.end(), offsetToEditBlock_.end());
    return 0;
  }
  if (firstFrame >= frameToChunck_.size() || !offsetToEditBlock_.holds(frameToChunck_.chunkOf(firstFrame))) {
    return NO_RANGE;
  }
  // The entry shown at the frame's chunk: another track's chunk at the same
  // offset may stand there, and then the checks below refuse the range.
  const auto editBlockIt = offsetToEditBlock_.at(frameToChunck_.chunkOf(firstFrame));

  const auto firstChunck = offsetToEditBlock_.begin();
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, firstChunck->second.essenceType == MP4HANDLER_REFERENCE_AUDIO, "(firstChunck -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio as the first chunk in the file.");
  QUILM_CHECK(kSource, Cause::BoundsLayout, editBlockIt != offsetToEditBlock_.begin(), "editBlockIt != offsetToEditBlock_.begin ()");
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, editBlockIt->second.essenceType == MP4HANDLER_REFERENCE_VIDEO, "(editBlockIt -> second).essenceType == MP4HANDLER_REFERENCE_VIDEO", L"Expected Video for the seeked chunk.");
  delivery_.setStart(offsetToEditBlock_.before(editBlockIt));
  QUILM_ENFORCE(Exceptions::InvalidFormat, kSource, Cause::BoundsLayout, delivery_.start()->second.essenceType == MP4HANDLER_REFERENCE_AUDIO, "(curEditBlock_ -> second).essenceType == MP4HANDLER_REFERENCE_AUDIO", L"Expected Audio for the reference chunk.");

  const std::uint64_t indexInChunck = frameToChunck_[firstFrame].indexInChunck;
  if (count == -1) return indexInChunck;

  // The end frame wraps on purpose; an end that lies before the start (a
  // negative count, a wrapped sum, frames of a track stored earlier) leaves
  // the range open to the end of the file, so delivery can always finish.
  const std::uint64_t endFrame = firstFrame + static_cast<std::uint64_t>(count);
  if (endFrame < frameToChunck_.size() && offsetToEditBlock_.holds(frameToChunck_.chunkOf(endFrame))) {
    auto endIt = offsetToEditBlock_.at(frameToChunck_.chunkOf(endFrame));
    if (endIt->first >= delivery_.start()->first) delivery_.setRange(delivery_.start(), ++endIt);
  }
  return indexInChunck;
}

// Where a frame stands in its track's samples: the samples of the track's
// runs before the frame's, of the chunks before its chunk, and its place in
// that chunk.
FrameSelector::FrameSample FrameSelector::sampleOf(std::uint64_t frame) const {
  const FrameToChunckInfo& info = map_.frames()[frame];
  FrameSample found;
  found.timeline = map_.timelineOfRun(info.run);
  if (found.timeline == nullptr) return found;
  for (const std::size_t run : found.timeline->runs) {
    if (run == info.run) break;
    map_.chunks().forEachChunkOf(run, [&](std::uint64_t, std::uint32_t samples) { found.sample += samples; });
  }
  std::uint64_t chunk = 0;
  map_.chunks().forEachChunkOf(info.run, [&](std::uint64_t, std::uint32_t samples) {
    if (chunk++ < info.chunk) found.sample += samples;
  });
  found.sample += info.indexInChunck;
  return found;
}

MP4Reader::FrameSelection FrameSelector::selectFrames(std::uint64_t firstFrame, std::int64_t count) {
  MP4Reader::FrameSelection selection;
  selection.firstFrame = firstFrame;
  // Nothing is delivered unless something is selected.
  delivery_.setSelection({}, map_.chunks().end(), map_.chunks().end());
  const std::optional<VideoSpan> span = videoSpanOf(firstFrame, count, selection);
  if (!span) return selection;
  ChunkDelivery::SelectedChunks selected = selectTracks(*span, selection);
  std::sort(
      selection.tracks.begin(), selection.tracks.end(),
      [](const MP4Reader::TrackSelection& a, const MP4Reader::TrackSelection& b) { return a.trackId < b.trackId; });
  deliver(std::move(selected));
  return selection;
}

// The video samples of the frames, and the span [t0, t1) they play in
// their own time scale; unset, with the selection's result saying why,
// when no frame is selected.
std::optional<FrameSelector::VideoSpan> FrameSelector::videoSpanOf(std::uint64_t firstFrame, std::int64_t count,
                                                                   MP4Reader::FrameSelection& selection) const {
  using Result = MP4Reader::SelectionResult;
  if (map_.selectableFrames().empty()) return std::nullopt;  // NoVideo
  if (count == 0 || count < -1) {
    selection.result = Result::EmptyRange;
    return std::nullopt;
  }
  const FrameSample first = map_.selectableFrames().contains(firstFrame) ? sampleOf(firstFrame) : FrameSample();
  if (first.timeline == nullptr || first.sample >= first.timeline->samples) {
    selection.result = Result::FirstFrameOutOfRange;
    return std::nullopt;
  }
  // Frames follow their track's samples; a count past its end stops there.
  const std::uint64_t left = first.timeline->samples - first.sample;
  const std::uint64_t frames = count == -1 ? left : std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count));
  selection.result = Result::Selected;
  selection.frameCount = frames;
  VideoSpan span{first.timeline, first.sample, first.sample + frames - 1, 0, 0};
  span.t0 = decodeTime(*span.video, span.firstSample);
  span.t1 = sampleSpan(*span.video, span.lastSample).second;  // the end of the last, before any gap
  return span;
}

// The video samples, and of every other timed track (the first of each ID)
// the samples that overlap their span.
ChunkDelivery::SelectedChunks FrameSelector::selectTracks(const VideoSpan& span,
                                                          MP4Reader::FrameSelection& selection) const {
  ChunkDelivery::SelectedChunks selected;
  std::map<std::uint32_t, bool> seen;
  for (const Timeline& timeline : map_.timelines()) {
    if (!seen.emplace(timeline.trackId, true).second) continue;
    std::uint64_t first = span.firstSample;
    std::uint64_t last = span.lastSample;
    const std::uint32_t scale = span.video->timeScale;
    if (&timeline != span.video && (!timeline.timed || timeline.timeScale == 0 || scale == 0 ||
                                    !samplesOverlapping(timeline, span.t0, span.t1, scale, first, last))) {
      continue;
    }
    if (selectTrack(timeline, first, last, selection, selected) && &timeline == span.video) {
      selection.tracks.back().firstSyncSample = syncSampleAtOrBefore(timeline, first);
    }
  }
  return selected;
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
bool FrameSelector::selectTrack(const Timeline& timeline, std::uint64_t first, std::uint64_t last,
                                MP4Reader::FrameSelection& out, ChunkDelivery::SelectedChunks& chunks) const {
  std::uint64_t start = 0;  // the sample number of the chunk's first sample
  bool found = false;
  MP4Reader::TrackSelection track;
  track.trackId = timeline.trackId;
  track.sampleCount = last - first + 1;
  std::pair<std::uint64_t, std::uint64_t> range{0, 0};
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
