/*
 * Walks the report's tracks and passes their samples to the renderer one line at a time. Each
 * track is announced first, then its range is chosen and read through a cursor, sample by sample
 * or, for PCM, chunk by chunk. The report and options are only read here; the cursor's position is
 * what changes along the way.
 */
#include "SampleListing.h"

#include <algorithm>

namespace quilm {
namespace tool {

void SampleListing::run(Renderer& renderer) {
  renderer.beginSamples();
  for (const auto& entry : report_.tracks) {
    if (options_.samplesTrack && *options_.samplesTrack != entry.first) continue;
    listTrack(renderer, entry.first);
  }
  renderer.endSamples();
}

// All samples, or under --frames those the selection copies; none of a
// track the selection has no sample of.
std::optional<SampleListing::Range> SampleListing::rangeOf(std::uint32_t trackId, std::uint64_t samples) const {
  // Without --frames the whole track is listed.
  if (!report_.frames) return Range{0, samples};
  for (const MP4Reader::TrackSelection& t : report_.frames->selection.tracks) {
    // The range is clamped to the samples the cursor has: with 100 samples, a selection of 20 from
    // 90 yields 10. The inner min keeps the unsigned subtraction from wrapping when firstSample
    // lies past the end.
    if (t.trackId == trackId)
      return Range{t.firstSample, std::min(t.sampleCount, samples - std::min(samples, t.firstSample))};
  }
  return std::nullopt;
}

void SampleListing::listTrack(Renderer& renderer, std::uint32_t trackId) {
  SampleTrack track;
  track.trackId = trackId;
  const auto details = report_.details.find(trackId);
  track.pcm = details != report_.details.end() && details->second.pcm.has_value();
  std::optional<MP4Reader::SampleCursor> cursor = reader_.sampleCursor(trackId);
  // The track is still announced, with listed left false, so the renderer can tell it from a track
  // outside the selection, which is skipped silently.
  if (!cursor) {
    renderer.sampleTrack(track);
    return;
  }
  const std::optional<Range> range = rangeOf(trackId, cursor->sampleCount());
  if (!range) return;
  track.listed = true;
  track.timeScale = cursor->timeScale();
  track.timelineShift = cursor->timelineShift();
  renderer.sampleTrack(track);
  if (track.pcm) {
    listPcmChunks(renderer, track, *cursor, *range);
  } else {
    listSamples(renderer, track, *cursor, *range);
  }
}

namespace {

SampleLine lineOf(const SampleTrack& track, const MP4Reader::Sample& s) {
  SampleLine line;
  line.sample = s.number;
  line.located = s.located;
  line.offset = s.offset;
  line.size = s.size;
  // Both times get the same shift, which moves them from media time to the movie's timeline.
  line.dts = static_cast<std::int64_t>(s.decodeTime) + track.timelineShift;
  line.pts = s.presentationTime() + track.timelineShift;
  line.duration = s.duration;
  line.sync = s.sync;
  return line;
}

}  // namespace

void SampleListing::listSamples(Renderer& renderer, const SampleTrack& track, MP4Reader::SampleCursor& cursor,
                                const Range& range) {
  cursor.seek(range.first);
  MP4Reader::Sample s;
  // The listing ends early if the cursor runs out before the range does.
  for (std::uint64_t k = 0; k < range.count && cursor.next(s); ++k) renderer.sampleLine(track, lineOf(track, s));
}

// A line per chunk: its first frame in the range, and the frames of the
// chunk in the range, which all have one size. Their duration runs to the
// end of the last of them.
void SampleListing::listPcmChunks(Renderer& renderer, const SampleTrack& track, MP4Reader::SampleCursor& cursor,
                                  const Range& range) {
  const std::uint64_t end = range.first + range.count;
  MP4Reader::Sample first;
  MP4Reader::Sample last;
  for (std::uint64_t at = range.first; at < end;) {
    cursor.seek(at);
    if (!cursor.next(first)) return;
    // The range may start inside a chunk. If first is sample 1030 at index 30 of a chunk of 1024,
    // the chunk ends at 2024; with end at 1500 the line covers 470 frames, and last is sample
    // 1499.
    const std::uint64_t chunkEnd = first.number - first.indexInChunk + first.chunkSamples;
    const std::uint64_t frames = std::min(chunkEnd, end) - first.number;
    last = first;
    if (frames > 1) {
      cursor.seek(first.number + frames - 1);
      if (!cursor.next(last)) return;
    }
    SampleLine line = lineOf(track, first);
    line.frames = frames;
    line.located = first.located && last.located;
    // The byte span from the first frame to the end of the last, known only when both are located.
    line.size = line.located ? last.offset + last.size - first.offset : 0;
    line.duration = last.decodeTime + last.duration - first.decodeTime;
    renderer.sampleLine(track, line);
    // Moves to the next chunk's first frame, or to end, which stops the loop.
    at = first.number + frames;
  }
}

}  // namespace tool
}  // namespace quilm
