/*
 * Turns the mapped timelines into the facts reported per track. Each timeline is matched by track
 * id to an entry already in the details map, which is updated in place; no entry is created. The
 * two local helpers reshape what the timing functions return, and an empty result from those
 * passes through as an empty fact.
 */
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TrackFactsAtSeal.h"

#include <set>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Presentation.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/TrackTiming.h"

namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail {

namespace {

std::optional<SampleDurations> sampleDurationsOf(const Timeline& table) {
  const std::optional<DurationSpread> spread = durationSpreadOf(table);
  if (!spread) return std::nullopt;
  return SampleDurations{table.timeScale,  spread->shortest, spread->longest,
                         spread->constant, spread->samples,  spread->ticks};
}

// Without sync spacing there is no structure to report, so reordering is not worked out at all.
std::optional<GopStructure> gopOf(const Timeline& table) {
  const std::optional<SyncSpacing> spacing = syncSpacingOf(table);
  if (!spacing) return std::nullopt;
  const Reordering reordering = reorderingOf(table);
  return GopStructure{spacing->syncSamples, spacing->shortest, spacing->longest, reordering.compositionOffsets,
                      reordering.depth};
}

}  // namespace

void deriveTrackFacts(const std::vector<Timeline>& tracks, std::uint32_t movieTimeScale, TrackDetailsMap& details) {
  std::set<std::uint32_t> derived;
  for (const Timeline& table : tracks) {
    // The first timeline of a track id decides; a later one with the same id is skipped, so it
    // cannot overwrite these facts.
    if (!derived.insert(table.trackId).second) continue;
    const auto found = details.find(table.trackId);
    if (found == details.end()) continue;
    TrackDetails& track = found->second;
    if (track.editList && table.hasEditList) {
      const std::uint32_t mediaScale = track.mediaTimeScale.value_or(movieTimeScale);
      track.editList->applied = editWindowOf(table.edits, true, mediaScale, movieTimeScale).applied();
    }
    if (!track.durationSeconds) track.durationSeconds = secondsOfSamples(table);
    // A media header written before the fragments times only the samples
    // of 'moov': those of the fragments last on.
    const std::optional<double> decoded = table.fragmented ? secondsDecoded(table) : std::nullopt;
    // The longer duration wins: 10 s held and 12 s decoded gives 12, while 8 s decoded leaves 10.
    if (decoded && (!track.durationSeconds || *decoded > *track.durationSeconds)) track.durationSeconds = decoded;
    // Set only when no sample's sync state is unknown: 10 sync of 250 known gives true, 250 of 250
    // false. Otherwise the earlier value stays.
    if (table.syncKnown != 0 && !table.syncUnknown) track.hasNonSyncSamples = table.syncCount < table.syncKnown;
    if (table.partialFrameRuns != 0) {
      track.partialFrameRuns = PartialFrameRuns{table.partialFrameRuns, table.firstPartialFrameRun};
    }
    if (table.pcmEntriesShorterThanFrames != 0) track.pcmEntriesShorterThanFrames = table.pcmEntriesShorterThanFrames;
    if (table.handlerType == Codes::HANDLER_VIDEO) {
      track.frameDurations = sampleDurationsOf(table);
      track.gop = gopOf(table);
    } else if (table.handlerType == Codes::HANDLER_AUDIO && !track.pcm) {
      // PCM's samples are sample frames, not packets.
      track.packetDurations = sampleDurationsOf(table);
    }
  }
}

}  // namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail
