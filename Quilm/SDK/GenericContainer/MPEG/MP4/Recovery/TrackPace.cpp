#include "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/TrackPace.h"

#include <algorithm>
#include <tuple>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "Quilm/SDK/Exceptions/Exceptions.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/FailureCause.h"
#include "Quilm/SDK/Templates/Enforce.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

using Cause = FailureCause;
const char* const kSource = "Quilm/SDK/GenericContainer/MPEG/MP4/Recovery/TrackPace";
// Media times are compared in seconds; this absorbs their rounding.
constexpr double ROUNDING = 1e-9;

// Audio and video samples of one duration each are paced; a timecode
// track's one sample spans the movie, and is not.
double secondsPerSampleOf(const TrackTemplate& track) {
  const bool media = track.info.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_AUDIO ||
                     track.info.handlerType == Essence::MPEG::MP4HANDLER_REFERENCE_VIDEO;
  if (!media || track.timeScale == 0 || track.sampleDelta == 0) return 0;
  return double(track.sampleDelta) / track.timeScale;
}

}  // namespace

TrackPace::TrackPace(const RecoveryTemplate& learned, const std::vector<ReferenceChunk>& chunks) {
  const std::size_t tracks = learned.tracks.size();
  for (const TrackTemplate& track : learned.tracks) secondsPerSample_.push_back(secondsPerSampleOf(track));
  std::vector<double> time(tracks, 0);
  std::vector<double> longestChunk(tracks, 0);
  std::vector<std::vector<double>> lead(tracks, std::vector<double>(tracks, 0));
  // A track's last chunk is left out of its longest, unless it is its only
  // one: a writer's end may merge what was left into it.
  std::vector<std::size_t> chunksOf(tracks, 0);
  std::vector<std::size_t> seen(tracks, 0);
  for (const ReferenceChunk& chunk : chunks) {
    if (const std::optional<std::size_t> t = learned.indexOf(chunk.trackId)) ++chunksOf[*t];
  }
  for (const ReferenceChunk& chunk : chunks) {
    const std::optional<std::size_t> t = learned.indexOf(chunk.trackId);
    if (!t || !paced(*t)) continue;
    const double duration = chunk.samples * secondsPerSample_[*t];
    time[*t] += duration;
    if (++seen[*t] < chunksOf[*t] || chunksOf[*t] == 1) longestChunk[*t] = std::max(longestChunk[*t], duration);
    for (std::size_t other = 0; other < tracks; ++other) {
      if (other == *t || !paced(other)) continue;
      lead[*t][other] = std::max(lead[*t][other], time[*t] - time[other]);
      lead[other][*t] = std::max(lead[other][*t], time[other] - time[*t]);
    }
  }
  allowedLead_.assign(tracks, std::vector<double>(tracks, -1));
  for (std::size_t i = 0; i < tracks; ++i) {
    for (std::size_t j = 0; j < tracks; ++j) {
      if (i != j && paced(i) && paced(j)) allowedLead_[i][j] = lead[i][j] + longestChunk[i];
    }
  }
}

void TrackPace::refuseLostPace(const PayloadWalkResult& walk) const {
  const std::size_t tracks = secondsPerSample_.size();
  // (offset, track, samples) of every recovered chunk, in file order.
  std::vector<std::tuple<std::uint64_t, std::size_t, std::uint32_t>> order;
  for (std::size_t t = 0; t < tracks && t < walk.tracks.size(); ++t) {
    if (!paced(t)) continue;
    for (const RecoveredChunk& chunk : walk.tracks[t].chunks) order.emplace_back(chunk.offset, t, chunk.samples);
  }
  std::sort(order.begin(), order.end());
  // Stopped at bytes no rule explains before a track had a sample, while
  // another had some: that track lost the pace at its very start.
  bool anyFound = false;
  bool oneMissing = false;
  for (std::size_t t = 0; t < tracks && t < walk.tracks.size(); ++t) {
    if (!paced(t)) continue;
    (walk.tracks[t].chunks.empty() ? oneMissing : anyFound) = true;
  }
  const bool missingAtTheStop = walk.stop == RecoveryStop::UnrecognisedData && anyFound && oneMissing;
  QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, !missingAtTheStop, L"The reference does not describe this data: its tracks do not keep the reference's pace.");
  std::vector<double> time(tracks, 0);
  for (const auto& [offset, t, samples] : order) {
    time[t] += samples * secondsPerSample_[t];
    for (std::size_t other = 0; other < tracks; ++other) {
      if (other == t || !paced(other)) continue;
      const bool kept = time[t] - time[other] <= allowedLead_[t][other] + ROUNDING &&
                        time[other] - time[t] <= allowedLead_[other][t] + ROUNDING;
      QUILM_FAIL_UNLESS(Exceptions::InvalidFormat, kSource, Cause::ReferenceMismatch, kept, L"The reference does not describe this data: its tracks do not keep the reference's pace.");
    }
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
