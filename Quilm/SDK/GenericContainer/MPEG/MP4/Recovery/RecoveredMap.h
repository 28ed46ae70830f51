#pragma once

// Internal to the reader module: recovery as a producer of the movie map:
// the recovered chunks of each track become its tables, timeline and
// details, as a 'moov' would have given them.

#include <cstdint>
#include <map>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieFacts.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/MovieMap.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/PayloadWalk.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveryTemplate.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

// Throws the module's refusal when the walk found no whole sample, or no
// PCM beside framed samples before bytes it could not explain: the
// reference does not describe the data, or the data holds no sample.
void refuseUnrecovered(const RecoveryTemplate& learned, const PayloadWalkResult& walk);

// Maps the walk's chunks (between map.beginMapping and map.seal) and gives
// `facts` the reference's tracks and details, with durations of what was
// recovered.
void mapRecovered(const RecoveryTemplate& learned, const PayloadWalkResult& walk, const MovieFacts& reference,
                  MovieMap& map, MovieFacts& facts);

// The composition offset of each sample, in the track's time scale, from
// the picture order counts the walk found: within each run of counts from
// one restart to the next, a picture shows after the samples decoded
// before the run by its count over the count of one frame; shifted so that
// the first shown frame presents where the reference's edit list starts
// the media, or so that no offset is negative without one.
std::vector<std::int64_t> compositionOffsetsOf(const TrackTemplate& track, const RecoveredTrackData& data);

// The report's per-track lines.
RecoveryReport reportOf(const RecoveryTemplate& learned, const PayloadWalkResult& walk, const RecoveryPayload& payload);

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
