#pragma once

// Internal to the reader module: the track facts that follow from a mapped
// track's table rather than from any one box, derived once when a mapping
// ends, alike for the 'moov' walk, the fragment walk and recovery.

#include <cstdint>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Values.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// For the first table of each track ID among `tracks`, into that track's
// details: whether the reader applies its edit list, its duration in
// seconds when its header gave none (its samples' durations summed),
// whether a decoder cannot start at some sample, its PCM fragment runs
// that are not whole frames, and its pace: a video track's frame durations
// and GOP structure, an audio track's packet durations.
void deriveTrackFacts(const std::vector<Timeline>& tracks, std::uint32_t movieTimeScale, TrackDetailsMap& details);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
