#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/RecoveredMap.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/ChunkRuns.h"
#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"
#include "Quilm/SDK/Templates/GrowableArray.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
// The checks' stable source name, kept from before the module had folders: tools and tests print it.
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/RecoveredMap";

// The samples' one size, or 0 when they differ.
std::uint32_t oneSizeOf(const std::vector<std::uint32_t>& sizes) {
  if (sizes.empty()) return 0;
  const std::uint32_t first = sizes.front();
  return std::all_of(sizes.begin(), sizes.end(), [first](std::uint32_t size) { return size == first; }) ? first : 0;
}

std::uint64_t rescaleUp(std::uint64_t duration, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return 0;
  const unsigned __int128 scaled = (static_cast<unsigned __int128>(duration) * to + from - 1) / from;
  return static_cast<std::uint64_t>(scaled);
}

bool isNal(const TrackTemplate& track) { return track.rule == RecoveryRule::Avc || track.rule == RecoveryRule::Hevc; }

void mapTrack(const TrackTemplate& track, const RecoveredTrackData& data, MovieMap& map,
              const std::optional<EditList>& editList) {
  Essence::MPEG::ChunkRunBuilder runs;
  Templates::GrowableArray<std::uint64_t> offsets;
  Templates::GrowableArray<std::uint32_t> sizes;
  for (const RecoveredChunk& chunk : data.chunks) {
    runs.addChunk(chunk.samples);
    offsets.push_back(chunk.offset);
  }
  std::uint32_t commonSize = 0;
  if (track.rule == RecoveryRule::Pcm) {
    commonSize = static_cast<std::uint32_t>(track.unitBytes);
  } else {
    // As a writer lists them: one common size when all samples have it.
    commonSize = oneSizeOf(data.sampleSizes);
    if (commonSize == 0) {
      for (const std::uint32_t size : data.sampleSizes) sizes.push_back(size);
    }
  }
  HeldEntries<std::uint32_t> sizeEntries(sizes);
  HeldEntries<std::uint64_t> offsetEntries(offsets);
  // No sizes lie in the file: the held ones serve to find a sample in its chunk.
  const TableChunks tables{runs.runs(), commonSize, sizeEntries, offsetEntries, 1, 0, &sizes};
  TrackTableBuilder table = map.track(map.openTrack(track.info.trackId, track.info.handlerType, track.timeScale));
  table.addTableChunks(tables);
  table.markTimed();
  table.addDurations(track.sampleDelta, data.samples);
  // H.264 and HEVC name their sync samples; every other coding recovery
  // finds is intra-coded: each sample is one.
  if (isNal(track) && data.syncStates.size() == data.samples) {
    for (std::size_t s = 0; s < data.syncStates.size(); ++s) table.addSyncStates(data.syncStates[s], 1);
    const std::vector<std::int64_t> offsets = compositionOffsetsOf(track, data);
    const bool reordered = std::any_of(offsets.begin(), offsets.end(), [](std::int64_t o) { return o != 0; });
    for (std::size_t s = 0; reordered && s < offsets.size(); ++s) {
      table.addCompositionOffsets(static_cast<std::int32_t>(offsets[s]), 1);
    }
  } else {
    table.addSyncStates(true, data.samples);
  }
  // The edit list as the recovered details give it: selection shows the
  // media as an intact file's list would.
  if (editList) {
    std::vector<Timeline::Edit> edits;
    for (const Edit& edit : editList->edits) edits.push_back({edit.segmentDuration, edit.mediaTime, edit.mediaRate});
    table.setEdits(std::move(edits));
  }
  if (track.info.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> entries{
        {static_cast<std::uint32_t>(data.samples), track.sampleDelta}};
    map.clock().takeVideoDurations(entries, entries.size(), track.timeScale);
  }
}

// The reference's details, timed by what was recovered.
void retimeDetails(const TrackTemplate& track, const RecoveredTrackData& data, std::uint32_t movieTimeScale,
                   TrackDetails& details) {
  const std::uint64_t mediaDuration = data.samples * track.sampleDelta;
  details.mediaDuration = mediaDuration;
  // Derived from the recovered samples once the map is sealed.
  details.durationSeconds.reset();
  details.hasNonSyncSamples.reset();
  // Reordered pictures may present past the decode end: the edit covers them too.
  std::uint64_t shownEnd = mediaDuration;
  if (isNal(track)) {
    const std::vector<std::int64_t> offsets = compositionOffsetsOf(track, data);
    for (std::size_t s = 0; s < offsets.size(); ++s) {
      const std::int64_t end = static_cast<std::int64_t>((s + 1) * track.sampleDelta) + offsets[s];
      if (end > 0) shownEnd = std::max(shownEnd, static_cast<std::uint64_t>(end));
    }
  }
  const std::uint64_t trackDuration = rescaleUp(mediaDuration, track.timeScale, movieTimeScale);
  details.trackDuration = trackDuration;
  // A single edit of the media keeps its start, and covers every recovered sample.
  if (details.editList && details.editList->edits.size() == 1 && details.editList->edits.front().mediaTime >= 0) {
    const std::uint64_t start = static_cast<std::uint64_t>(details.editList->edits.front().mediaTime);
    details.editList->edits.front().segmentDuration =
        isNal(track) ? rescaleUp(shownEnd > start ? shownEnd - start : 0, track.timeScale, movieTimeScale)
                     : trackDuration;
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
    if (learned.tracks[t].rule == RecoveryRule::Pcm && walk.tracks[t].samples == 0) pcmNeverFound = true;
  }
  const bool unexplained = walk.mismatch || walk.stop == RecoveryStop::UnrecognisedData;
  const bool lostPace = learned.selfDelimiting && unexplained && pcmNeverFound;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !lostPace && (anySample || !unexplained), L"The reference does not describe this data.");
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::NoCompleteSample, anySample, L"The data holds no complete sample.");
}

std::vector<std::int64_t> compositionOffsetsOf(const TrackTemplate& track, const RecoveredTrackData& data) {
  const std::vector<std::int64_t>& counts = data.pictureOrders;
  std::vector<std::int64_t> offsets(counts.size(), 0);
  if (counts.empty()) return offsets;
  std::vector<std::uint64_t> restarts = data.orderRestarts;
  if (restarts.empty() || restarts.front() != 0) restarts.insert(restarts.begin(), 0);
  restarts.push_back(counts.size());
  // The count of one frame: the reference's step, refined by the data's.
  std::int64_t step = track.pocStep;
  for (std::size_t r = 0; r + 1 < restarts.size(); ++r) {
    for (std::uint64_t s = restarts[r] + 1; s < restarts[r + 1]; ++s) {
      const std::int64_t difference = counts[s] - counts[s - 1];
      step = std::gcd(step, difference < 0 ? -difference : difference);
    }
  }
  if (step == 0) step = 1;
  const std::int64_t delta = track.sampleDelta;
  std::int64_t lead = 0;  // the most any sample shows before its decode slot
  for (std::size_t r = 0; r + 1 < restarts.size(); ++r) {
    const auto begin = counts.begin() + static_cast<std::ptrdiff_t>(restarts[r]);
    const auto end = counts.begin() + static_cast<std::ptrdiff_t>(restarts[r + 1]);
    const std::int64_t lowest = *std::min_element(begin, end);
    for (std::uint64_t s = restarts[r]; s < restarts[r + 1]; ++s) {
      const std::int64_t shown = static_cast<std::int64_t>(restarts[r]) + (counts[s] - lowest) / step;
      offsets[s] = (shown - static_cast<std::int64_t>(s)) * delta;
      lead = std::max(lead, -offsets[s]);
    }
  }
  // The first frame decoded shows first: its offset is the edit's start.
  const std::int64_t shift = track.firstShown ? *track.firstShown - offsets.front() : lead;
  for (std::int64_t& offset : offsets) offset += shift;
  return offsets;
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
  facts.movieDuration_ = 0;
  for (std::size_t t = 0; t < learned.tracks.size(); ++t) {
    const TrackTemplate& track = learned.tracks[t];
    const RecoveredTrackData& data = walk.tracks[t];
    auto details = facts.details_.find(track.info.trackId);
    if (details != facts.details_.end()) retimeDetails(track, data, reference.movieTimeScale_, details->second);
    if (details != facts.details_.end() && details->second.trackDuration) {
      facts.movieDuration_ = std::max(facts.movieDuration_, *details->second.trackDuration);
    }
    if (data.chunks.empty()) continue;
    mapTrack(track, data, map, details != facts.details_.end() ? details->second.editList : std::nullopt);
    if (track.info.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_TIMECODE) {
      facts.firstSamples_[track.info.trackId] = {data.chunks.front().offset, track.constantSampleSize};
    }
  }
}

RecoveryReport reportOf(const RecoveryTemplate& learned, const PayloadWalkResult& walk,
                        const RecoveryPayload& payload) {
  RecoveryReport report;
  report.status = RecoveryStatus::Recovered;
  report.payload = payload;
  report.stopOffset = walk.stopOffset;
  report.stop = walk.stop;
  report.tail = walk.tail;
  for (std::size_t t = 0; t < learned.tracks.size(); ++t) {
    const RecoveredTrackData& data = walk.tracks[t];
    report.tracks.push_back(RecoveredTrack{learned.tracks[t].info.trackId, data.chunks.size(), data.samples, data.bytes,
                                           ruleName(learned.tracks[t].rule)});
  }
  return report;
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
