#pragma once

// Internal to the reader module: what the walk of one 'trak' learns, passed
// down its walkers so that the order of a track's boxes cannot change what
// the reader makes of them, and what the 'moov' walk hands the fragment walk.

#include <cstdint>
#include <map>
#include <optional>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Details/TrackDetails.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Walk/BoxWalk.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

struct TrackWalk {
  TrackInfo info;
  std::optional<std::uint32_t> mediaTimeScale;  // 'mdhd'
  std::uint32_t bytesPerFrame = 0;              // from a version 1 or 2 sound description
  bool timesEditRate = false;                   // its sample duration is the edit rate's
  std::optional<MovieMap::TimelineSlot> timeline;
  TrackDetailsDraft details;

  // The track's table in the map, made on first use: timed in its media's
  // time scale, else the movie's as it stands.
  TrackTableBuilder tableIn(MovieMap& map) {
    if (!timeline) {
      timeline = map.openTrack(info.trackId, info.handlerType, mediaTimeScale.value_or(map.clock().movieTimeScale()));
    }
    return map.track(*timeline);
  }
};

// A track's defaults for the samples of its fragments ('trex').
struct TrackExtends {
  std::uint32_t sampleDuration = 0;
  std::uint32_t sampleSize = 0;
  std::uint32_t sampleFlags = 0;
};

// What the walk of 'moov' learns for the fragments after it.
struct MovieWalk {
  bool hasFragments = false;                  // 'mvex': movie fragments may follow
  std::map<std::uint32_t, TrackWalk> tracks;  // the first track of each ID
  std::map<std::uint32_t, TrackExtends> extends;
};

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
