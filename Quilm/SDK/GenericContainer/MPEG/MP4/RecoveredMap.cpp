/*
 * Turns what a payload walk found, together with the template learned from a reference movie, into
 * the sample tables and movie facts of the recovered data. One function refuses a walk whose
 * result cannot be used, one fills the map and the facts, and one sums the walk up as a report.
 * They rely on the template's tracks and the walk's tracks standing in the same order, so one
 * index serves both lists. Mapping accepts a walk without samples and then adds no tables, so the
 * refusal has to be a separate step.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/RecoveredMap.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/RecoveredMap";
using Run = Essence::MPEG::MP4SampleToChunckBox::SampleToChunckInfo;
constexpr std::uint32_t VIDEO = fourCharacterCode("vide");

// The samples' one size, or 0 when they differ.
std::uint32_t oneSizeOf(const std::vector<std::uint32_t>& sizes) {
  // An empty list gives 0 too, so the caller treats it like mixed sizes. Sizes 100, 100, 100 give
  // 100; sizes 100, 96 give 0.
  if (sizes.empty()) return 0;
  const std::uint32_t first = sizes.front();
  return std::all_of(sizes.begin(), sizes.end(), [first](std::uint32_t size) { return size == first; }) ? first : 0;
}

// Converts between time scales and rounds up, so the result never falls short of the media. The
// product is formed in 128 bits because a 64-bit duration times a 32-bit scale can exceed 64 bits.
// For example, 1001 units at 30000 become 21 units at 600, the exact value being 20.02. A source
// scale of 0 yields 0 instead of a division by zero.
std::uint64_t rescaleUp(std::uint64_t duration, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(duration) * to + from - 1) / from;
  return static_cast<std::uint64_t>(scaled);
}

void mapTrack(const TrackTemplate& track, const RecoveredTrackData& data, MovieMap& map) {
  std::vector<Run> runs;
  Templates::GrowableArray<std::uint64_t> offsets;
  Templates::GrowableArray<std::uint32_t> sizes;
  for (std::size_t c = 0; c < data.chunks.size(); ++c) {
    const RecoveredChunk& chunk = data.chunks[c];
    // Consecutive chunks with equal sample counts share one run, which names its first chunk,
    // counted from 1. Chunks of 10, 10 and 4 samples give two runs, starting at chunks 1 and 3.
    if (runs.empty() || runs.back().samplesPerChunck != chunk.samples) {
      runs.push_back(Run{static_cast<std::uint32_t>(c + 1), chunk.samples, 1});
    }
    offsets.push_back(chunk.offset);
  }
  std::uint32_t commonSize = 0;
  // The walk records no sample sizes for PCM, so the size must come from the template here; the
  // size list would be empty.
  if (track.rule == RecoveryRule::Pcm) {
    commonSize = static_cast<std::uint32_t>(track.unitBytes);
  } else {
    // As a writer lists them: one common size when all samples have it.
    commonSize = oneSizeOf(data.sampleSizes);
    // As in an MP4 size table, a common size of 0 means that the sizes are listed one by one.
    if (commonSize == 0) {
      for (const std::uint32_t size : data.sampleSizes) sizes.push_back(size);
    }
  }
  const TableChunks tables{runs, commonSize, sizes, offsets, 1, 0};  // no sizes lie in the file
  const MovieMap::TimelineSlot slot = map.openTimeline(track.info.trackId, track.info.handlerType, track.timeScale);
  map.addTableChunks(slot, tables);
  Timeline& timeline = map.timeline(slot);
  timeline.timed = true;
  // The walk yields no durations, so every sample gets the reference's one delta.
  timeline.addDurations(track.sampleDelta, data.samples);
  // Every coding recovery finds is intra-coded: each sample is a sync sample.
  timeline.addSyncStates(true, data.samples);
  if (track.info.handlerType == VIDEO) {
    // One entry of sample count and delta covers the whole track, because the delta never changes.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> entries{
        {static_cast<std::uint32_t>(data.samples), track.sampleDelta}};
    map.clock().takeVideoDurations(entries, entries.size(), track.timeScale);
  }
}

// The reference's details, timed by what was recovered.
void retimeDetails(const TrackTemplate& track, const RecoveredTrackData& data, std::uint32_t movieTimeScale,
                   MP4Reader::TrackDetails& details) {
  // In the track's own time scale: 250 samples of 1001 units last 250250, which at 30000 units per
  // second is about 8.34 seconds.
  const std::uint64_t mediaDuration = data.samples * track.sampleDelta;
  details.mediaDuration = mediaDuration;
  // Cleared first, so that a time scale of 0 leaves no duration rather than the reference's.
  details.durationSeconds.reset();
  if (track.timeScale != 0) details.durationSeconds = double(mediaDuration) / track.timeScale;
  const std::uint64_t trackDuration = rescaleUp(mediaDuration, track.timeScale, movieTimeScale);
  details.trackDuration = trackDuration;
  details.hasNonSyncSamples = false;
  // A single edit of the media keeps its start, and covers every recovered sample.
  if (details.editList && details.editList->edits.size() == 1 && details.editList->edits.front().mediaTime >= 0) {
    // Edit durations count in the movie's time scale, hence the rescaled value. A negative media
    // time marks an empty edit in MP4, which is left alone, as are lists of several edits.
    details.editList->edits.front().segmentDuration = trackDuration;
  }
}

}  // namespace

void refuseUnrecovered(const RecoveryTemplate& learned, const PayloadWalkResult& walk) {
  const bool anySample = std::any_of(walk.tracks.begin(), walk.tracks.end(),
                                     [](const RecoveredTrackData& data) { return data.samples != 0; });
  // Framed samples found, and no byte of a PCM track between them where the
  // walk then met bytes it cannot explain: the PCM is not the reference's
  // (another channel count, sample size or rate).
  bool pcmNeverFound = false;
  for (std::size_t t = 0; t < learned.tracks.size(); ++t) {
    // One PCM track without samples is enough, even if other PCM tracks were found.
    if (learned.tracks[t].rule == RecoveryRule::Pcm && walk.tracks[t].samples == 0) pcmNeverFound = true;
  }
  const bool unexplained = walk.mismatch || walk.stop == MP4Reader::RecoveryStop::UnrecognisedData;
  const bool lostPace = learned.selfDelimiting && unexplained && pcmNeverFound;
  // Without any sample, unexplained bytes are reported as a mismatch here, before the check for
  // samples below can claim the data is merely incomplete. With samples found and no pace lost,
  // unexplained bytes do not refuse the walk, and what precedes them is kept.
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !lostPace && (anySample || !unexplained), L"The reference does not describe this data.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::NoCompleteSample, anySample, L"The data holds no complete sample.");
}

void mapRecovered(const RecoveryTemplate& learned, const PayloadWalkResult& walk, const MovieFacts& reference,
                  MovieMap& map, MovieFacts& facts) {
  map.clock().setMovieTimeScale(reference.movieTimeScale_);
  facts.tracks_ = reference.tracks_;
  facts.details_ = reference.details_;
  facts.packageName_ = reference.packageName_;
  facts.creationTime_ = reference.creationTime_;
  facts.firstSamples_.clear();
  facts.movieTimeScale_ = reference.movieTimeScale_;
  // Built up below as the longest recovered track duration, in the movie's time scale.
  facts.movieDuration_ = 0;
  for (std::size_t t = 0; t < learned.tracks.size(); ++t) {
    const TrackTemplate& track = learned.tracks[t];
    const RecoveredTrackData& data = walk.tracks[t];
    auto details = facts.details_.find(track.info.trackId);
    // Done before tracks without chunks are skipped, so that such a track gets a duration of 0
    // instead of keeping the reference's.
    if (details != facts.details_.end()) retimeDetails(track, data, reference.movieTimeScale_, details->second);
    if (details != facts.details_.end() && details->second.trackDuration) {
      facts.movieDuration_ = std::max(facts.movieDuration_, *details->second.trackDuration);
    }
    if (data.chunks.empty()) continue;
    mapTrack(track, data, map);
    if (track.info.handlerType == fourCharacterCode("tmcd")) {
      // The first chunk's offset is also that of its first sample, so this locates the timecode
      // sample in the recovered data.
      facts.firstSamples_[track.info.trackId] = {data.chunks.front().offset, track.constantSampleSize};
    }
  }
}

// The status is set without looking at the walk, so this suits only a walk that passed the refusal
// above. Tracks with nothing recovered are still listed, with zero counts.
MP4Reader::RecoveryReport reportOf(const RecoveryTemplate& learned, const PayloadWalkResult& walk,
                                   const MP4Reader::RecoveryPayload& payload) {
  MP4Reader::RecoveryReport report;
  report.status = MP4Reader::RecoveryStatus::Recovered;
  report.payload = payload;
  report.stopOffset = walk.stopOffset;
  report.stop = walk.stop;
  report.tail = walk.tail;
  for (std::size_t t = 0; t < learned.tracks.size(); ++t) {
    const RecoveredTrackData& data = walk.tracks[t];
    report.tracks.push_back(MP4Reader::RecoveredTrack{learned.tracks[t].info.trackId, data.chunks.size(), data.samples,
                                                      data.bytes, ruleName(learned.tracks[t].rule)});
  }
  return report;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
