// The track facts derived from a mapped track's table when a mapping ends:
// the same rule whichever producer filled the table.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/TrackFactsAtSeal.h"

namespace quilm {
namespace testing {
namespace {

namespace mp4 = Quilm::SDK::GenericContainer::MPEG::MP4;
namespace detail = mp4::detail;

constexpr std::uint32_t TRACK = 1;
constexpr std::uint32_t MOVIE_SCALE = 600;

detail::Timeline tableOf(std::uint32_t timeScale) {
  detail::Timeline table;
  table.trackId = TRACK;
  table.timeScale = timeScale;
  return table;
}

mp4::TrackDetailsMap detailsWith(const mp4::TrackDetails& track) {
  mp4::TrackDetailsMap details;
  details.emplace(TRACK, track);
  return details;
}

TEST(TrackFactsAtSeal, DurationAndSyncFollowTheSamples) {
  struct Row {
    std::string name;
    std::uint64_t samples;         // of duration 512 at 12,800 ticks a second
    std::vector<bool> syncStates;  // as the table states them
    bool syncUnknown;
    std::optional<double> headerSeconds;
    std::optional<double> seconds;
    std::optional<bool> nonSync;
  };
  const std::vector<Row> rows{
      {"every sample a sync sample", 3, {true, true, true}, false, std::nullopt, 0.12, false},
      {"one not", 3, {true, false, true}, false, std::nullopt, 0.12, true},
      {"a header's duration stays", 2, {true, false}, false, 2.5, 2.5, true},
      {"an unreadable sync table says nothing", 3, {}, true, std::nullopt, 0.12, std::nullopt},
      {"no samples: neither", 0, {}, false, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    detail::Timeline table = tableOf(12800);
    detail::TimelineWriter writer(table);
    writer.addDurations(512, row.samples);
    for (const bool sync : row.syncStates) writer.addSyncStates(sync, 1);
    if (row.syncUnknown) writer.markSyncUnknown();
    mp4::TrackDetails track;
    track.durationSeconds = row.headerSeconds;
    mp4::TrackDetailsMap details = detailsWith(track);
    detail::deriveTrackFacts({table}, MOVIE_SCALE, details);
    EXPECT_EQ(details[TRACK].durationSeconds, row.seconds);
    EXPECT_EQ(details[TRACK].hasNonSyncSamples, row.nonSync);
  }
}

// Whether the list is applied is decided on the track's table, with the
// movie's final time scale: a leading empty edit then one media edit is;
// a second media edit that skips media is not.
TEST(TrackFactsAtSeal, AnEditListIsAppliedAsTheMapAppliesIt) {
  struct Row {
    std::string name;
    std::vector<detail::Timeline::Edit> edits;
    bool applied;
  };
  const std::vector<Row> rows{
      {"a delay then the media", {{600, -1, 0x10000}, {6000, 0, 0x10000}}, true},
      {"media from a later start", {{6000, 1024, 0x10000}}, true},
      {"two edits that skip media", {{600, 0, 0x10000}, {600, 96000, 0x10000}}, false},
      {"half speed", {{6000, 0, 0x8000}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    detail::Timeline table = tableOf(48000);
    detail::TimelineWriter writer(table);
    writer.addDurations(1024, 500);
    writer.setEdits(row.edits);
    mp4::TrackDetails track;
    track.mediaTimeScale = 48000;
    track.editList = mp4::EditList{};
    track.editList->applied = !row.applied;
    mp4::TrackDetailsMap details = detailsWith(track);
    detail::deriveTrackFacts({table}, MOVIE_SCALE, details);
    EXPECT_EQ(details[TRACK].editList->applied, row.applied);
  }
}

// A second track of the same ID (a file that repeats one) gives nothing:
// the details are the first's, and so are the facts derived into them.
TEST(TrackFactsAtSeal, OnlyTheFirstTableOfATrackIdCounts) {
  detail::Timeline first = tableOf(1000);
  detail::TimelineWriter(first).addDurations(40, 25);
  detail::TimelineWriter(first).addSyncStates(true, 25);
  detail::Timeline repeated = tableOf(1000);
  detail::TimelineWriter(repeated).addDurations(40, 50);
  detail::TimelineWriter(repeated).addSyncStates(false, 50);
  mp4::TrackDetailsMap details = detailsWith(mp4::TrackDetails{});
  detail::deriveTrackFacts({first, repeated}, MOVIE_SCALE, details);
  EXPECT_EQ(details[TRACK].durationSeconds, 1.0);
  EXPECT_EQ(details[TRACK].hasNonSyncSamples, false);
}

// PCM fragment runs that hold a part of a frame are counted, with where
// the first lies; a track with none has nothing to say.
TEST(TrackFactsAtSeal, PartialFrameRunsAreCountedFromTheFirst) {
  detail::Timeline table = tableOf(48000);
  detail::TimelineWriter writer(table);
  writer.notePartialFrameRun(4096);
  writer.notePartialFrameRun(9000);
  detail::Timeline whole = tableOf(48000);
  whole.trackId = TRACK + 1;
  mp4::TrackDetailsMap details = detailsWith(mp4::TrackDetails{});
  details.emplace(TRACK + 1, mp4::TrackDetails{});
  detail::deriveTrackFacts({table, whole}, MOVIE_SCALE, details);
  ASSERT_TRUE(details[TRACK].partialFrameRuns);
  EXPECT_EQ(details[TRACK].partialFrameRuns->count, 2u);
  EXPECT_EQ(details[TRACK].partialFrameRuns->firstOffset, 4096u);
  EXPECT_FALSE(details[TRACK + 1].partialFrameRuns);
}

// The pace goes where it means something: a video track's frame rate and
// GOP structure, an audio track's packet durations, nothing for others.
TEST(TrackFactsAtSeal, PaceByHandler) {
  const auto tableFor = [](std::uint32_t trackId, std::uint32_t handler) {
    detail::Timeline table = tableOf(12800);
    table.trackId = trackId;
    table.handlerType = handler;
    detail::TimelineWriter writer(table);
    writer.addDurations(512, 4);
    writer.addSyncStates(true, 1);
    writer.addSyncStates(false, 3);
    writer.addCompositionOffsets(1024, 1);
    writer.addCompositionOffsets(0, 3);
    return table;
  };
  mp4::TrackDetailsMap details;
  for (std::uint32_t id = 1; id <= 3; ++id) details.emplace(id, mp4::TrackDetails{});
  detail::deriveTrackFacts({tableFor(1, mp4::Codes::HANDLER_VIDEO), tableFor(2, mp4::Codes::HANDLER_AUDIO),
                            tableFor(3, mp4::Codes::HANDLER_TIMECODE)},
                           MOVIE_SCALE, details);
  const mp4::TrackDetails& video = details[1];
  ASSERT_TRUE(video.frameDurations);
  EXPECT_EQ(video.frameDurations->timeScale, 12800u);
  EXPECT_EQ(video.frameDurations->shortest, 512u);
  EXPECT_TRUE(video.frameDurations->constant);
  EXPECT_EQ(video.frameDurations->samples, 4u);
  ASSERT_TRUE(video.gop);
  EXPECT_EQ(video.gop->syncSamples, 1u);
  EXPECT_FALSE(video.gop->shortestSyncInterval);
  EXPECT_TRUE(video.gop->compositionOffsets);
  EXPECT_EQ(video.gop->reorderDepth, 1u);  // the first shows after the second
  EXPECT_FALSE(video.packetDurations);
  const mp4::TrackDetails& audio = details[2];
  ASSERT_TRUE(audio.packetDurations);
  EXPECT_EQ(audio.packetDurations->shortest, 512u);
  EXPECT_FALSE(audio.frameDurations);
  EXPECT_FALSE(audio.gop);
  EXPECT_FALSE(details[3].frameDurations || details[3].gop || details[3].packetDurations);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
