/*
 * Intersects each delivered chunk with its track's selected sample range and has the locator turn
 * the overlap into bytes. A selection must be set first, as tracks without a range give no result.
 * Walk positions are kept per run between calls, so chunks of a run are cheapest asked for in
 * ascending order.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SelectedBytes.h"

#include <algorithm>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/SampleCursor.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

void SelectedBytes::select(const FrameSelection& selection, const TrackDetailsMap& details) {
  clear();
  for (const TrackSelection& track : selection.tracks) {
    const auto found = details.find(track.trackId);
    const bool pcm = found != details.end() && found->second.pcm.has_value();
    ranges_[track.trackId] = Range{track.firstSample, track.sampleCount, pcm};
  }
}

void SelectedBytes::clear() {
  ranges_.clear();
  // Kept walks go with the ranges, so each new selection counts its runs from the start again.
  runs_.clear();
}

std::optional<SampleBytes> SelectedBytes::of(const Chunk& chunk, const MovieMap& map, SampleLocator& locator) {
  const auto range = ranges_.find(chunk.trackId);
  if (range == ranges_.end()) return std::nullopt;
  const ChunkIndex::Cursor at = map.chunks().find(chunk.offset);
  if (at.atEnd() || at.trackId() != chunk.trackId || at.size() != chunk.size || at.sampleCount() != chunk.sampleCount) {
    return std::nullopt;
  }
  const ChunkPlace place = at.place();
  const Timeline* track = map.timelineOfRun(place.run);
  if (track == nullptr || !SampleCursor::walkable(map, *track)) return std::nullopt;
  const std::uint64_t first = firstSampleOf(place, *track, map);
  const std::uint64_t end = first + chunk.sampleCount;
  // Both ends are held inside the chunk. For samples 100 to 149 and a selection of 100 from 120,
  // from is 120 and to is 150, so the locator is asked for 30 samples from 20. Without overlap
  // both ends meet and the count is 0.
  const std::uint64_t from = std::clamp(range->second.first, first, end);
  const std::uint64_t to = std::clamp(range->second.first + range->second.count, from, end);
  // A whole chunk is its bytes as stored, but for PCM that may hold part of a frame.
  if (!range->second.pcm && from == first && to == end) return SampleBytes{0, chunk.size};
  return locator.locate(chunk, static_cast<std::uint32_t>(from - first), static_cast<std::uint32_t>(to - from));
}

std::uint64_t SelectedBytes::firstSampleOf(const ChunkPlace& place, const Timeline& track, const MovieMap& map) {
  RunPosition& position = runs_[place.run];
  // A walk only moves forward, so a chunk behind it needs a new walk and a new count; asking for
  // the same chunk again reuses both.
  if (!position.walk || position.walk->position() > place.chunk) {
    // From the run's start: the samples of the track's runs before it.
    position.samplesBefore = 0;
    for (const std::size_t run : track.runs) {
      if (run == place.run) break;
      map.chunks().forEachChunkOf(run,
                                  [&](std::uint64_t, std::uint32_t samples) { position.samplesBefore += samples; });
    }
    position.walk.emplace(map.chunks().walkRun(place.run));
  }
  ChunkIndex::RunWalk& walk = *position.walk;
  // The count and the walk must advance together, or every later chunk of the run would get a
  // wrong first sample.
  while (!walk.atEnd() && walk.position() < place.chunk) {
    position.samplesBefore += walk.sampleCount();
    walk.advance();
  }
  return position.samplesBefore;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
