// A track's pace from its table: how long its samples last, how far apart
// its sync samples lie and how far presentation reorders its frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/TrackTiming.h"

namespace quilm {
namespace testing {
namespace {

namespace detail = Quilm::SDK::GenericContainer::MPEG::MP4::detail;

// (count, duration) runs as a producer writes them.
detail::Timeline timedBy(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& runs) {
  detail::Timeline table;
  table.timeScale = 12800;
  detail::TimelineWriter writer(table);
  for (const auto& [count, duration] : runs) writer.addDurations(duration, count);
  return table;
}

TEST(TrackTiming, DurationsSpreadAcrossTheSamples) {
  struct Row {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> runs;
    std::optional<detail::DurationSpread> spread;  // unset: no sample lasts
  };
  const std::vector<Row> rows{
      {"one duration", {{50, 512}}, detail::DurationSpread{512, 512, true, 50, 25600}},
      {"a shorter last sample is left out",
       {{87, 1024}, {1, 136}},
       detail::DurationSpread{1024, 1024, true, 88, 89224}},
      {"a longer last sample counts", {{10, 512}, {1, 600}}, detail::DurationSpread{512, 600, false, 11, 5720}},
      {"two shorter at the end count", {{10, 512}, {2, 100}}, detail::DurationSpread{100, 512, false, 12, 5320}},
      {"one sample", {{1, 40}}, detail::DurationSpread{40, 40, true, 1, 40}},
      {"rates that change",
       {{25, 512}, {30, 427}, {25, 512}},
       detail::DurationSpread{427, 512, false, 80, 25 * 512 * 2 + 30 * 427}},
      {"a sample of no duration is not a rate",
       {{4, 512}, {1, 0}, {4, 512}},
       detail::DurationSpread{512, 512, false, 9, 4096}},
      {"a last sample of no duration is left out", {{4, 512}, {1, 0}}, detail::DurationSpread{512, 512, true, 5, 2048}},
      {"every sample lasts 0", {{3, 0}}, std::nullopt},
      {"no samples", {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::optional<detail::DurationSpread> spread = detail::durationSpreadOf(timedBy(row.runs));
    ASSERT_EQ(spread.has_value(), row.spread.has_value());
    if (!spread) continue;
    EXPECT_EQ(spread->shortest, row.spread->shortest);
    EXPECT_EQ(spread->longest, row.spread->longest);
    EXPECT_EQ(spread->constant, row.spread->constant);
    EXPECT_EQ(spread->samples, row.spread->samples);
    EXPECT_EQ(spread->ticks, row.spread->ticks);
  }
}

// A fragment's stated decode time opens a run of its own: equal durations
// on both sides of it are still one rate.
TEST(TrackTiming, AStatedDecodeTimeKeepsTheRate) {
  detail::Timeline table = timedBy({{10, 512}});
  detail::TimelineWriter writer(table);
  writer.startAt(10 * 512 + 2048);
  writer.addDurations(512, 10);
  const auto spread = detail::durationSpreadOf(table);
  ASSERT_TRUE(spread);
  EXPECT_TRUE(spread->constant);
  EXPECT_EQ(spread->samples, 20u);
}

TEST(TrackTiming, SyncSamplesSpacing) {
  struct Row {
    std::string name;
    std::vector<bool> sync;  // per sample
    std::uint64_t syncSamples;
    std::optional<std::uint64_t> shortest;
    std::optional<std::uint64_t> longest;
  };
  const std::vector<Row> rows{
      {"every 3", {true, false, false, true, false, false, true, false}, 3, 3, 3},
      {"uneven", {true, false, true, false, false, false, true}, 3, 2, 4},
      {"every sample", {true, true, true, true}, 4, 1, 1},
      {"a run of sync samples and a gap", {true, true, false, false, true}, 3, 1, 3},
      {"one sync sample", {true, false, false}, 1, std::nullopt, std::nullopt},
      {"none", {false, false}, 0, std::nullopt, std::nullopt},
      {"a first sample that is not one", {false, true, false, true}, 2, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    detail::Timeline table = timedBy({{row.sync.size(), 1}});
    for (const bool sync : row.sync) detail::TimelineWriter(table).addSyncStates(sync, 1);
    const auto spacing = detail::syncSpacingOf(table);
    ASSERT_TRUE(spacing);
    EXPECT_EQ(spacing->syncSamples, row.syncSamples);
    EXPECT_EQ(spacing->shortest, row.shortest);
    EXPECT_EQ(spacing->longest, row.longest);
  }
}

TEST(TrackTiming, SyncSpacingIsUnknownWithoutSyncStates) {
  EXPECT_FALSE(detail::syncSpacingOf(timedBy({{5, 1}})));
  detail::Timeline unreadable = timedBy({{2, 1}});
  detail::TimelineWriter writer(unreadable);
  writer.addSyncStates(true, 2);
  writer.markSyncUnknown();
  EXPECT_FALSE(detail::syncSpacingOf(unreadable));
}

// Offsets in frames of 10 ticks, one per sample in decode order.
detail::Timeline offsetBy(const std::vector<std::int32_t>& frames) {
  detail::Timeline table = timedBy({{frames.size(), 10}});
  detail::TimelineWriter writer(table);
  for (const std::int32_t frame : frames) writer.addCompositionOffsets(frame * 10, 1);
  return table;
}

TEST(TrackTiming, ReorderDepthCountsFramesDecodedAheadThatShowLater) {
  struct Row {
    std::string name;
    std::vector<std::int32_t> offsets;  // in frames
    bool compositionOffsets;
    std::uint32_t depth;
  };
  const std::vector<Row> rows{
      // I P B B: P decodes before the two B frames that show before it.
      {"one P ahead of two B frames", {1, 3, 0, 0, 1, 3, 0, 0}, true, 1},
      // I P B b b with a reference B: P and B decode before the first b.
      {"a pyramid", {1, 4, 1, -1, 0}, true, 2},
      {"negative offsets (version 1)", {0, 2, -1, -1}, true, 1},
      {"one offset for every frame: no reorder", {2, 2, 2, 2}, true, 0},
      {"no offsets", {0, 0, 0}, false, 0},
      // Decode 0..3 present 3, 2, 1, 0: the last shows after three decoded before it.
      {"presented backwards", {3, 1, -1, -3}, true, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const detail::Reordering reordering = detail::reorderingOf(offsetBy(row.offsets));
    EXPECT_EQ(reordering.compositionOffsets, row.compositionOffsets);
    EXPECT_EQ(reordering.depth, row.depth);
  }
}

// Samples after the offsets the table states present at their decode
// times, and frames that run past the counted depth say only that many.
TEST(TrackTiming, ReorderDepthPastTheStatedOffsetsAndItsCap) {
  detail::Timeline table = timedBy({{4, 10}});
  detail::TimelineWriter(table).addCompositionOffsets(30, 1);  // the first shows after the three unstated ones
  EXPECT_EQ(detail::reorderingOf(table).depth, 1u);

  const std::uint32_t frames = detail::REORDER_DEPTH_COUNTED + 40;
  std::vector<std::int32_t> backwards;
  for (std::uint32_t i = 0; i < frames; ++i) backwards.push_back(std::int32_t(frames - 1 - 2 * i));
  EXPECT_EQ(detail::reorderingOf(offsetBy(backwards)).depth, detail::REORDER_DEPTH_COUNTED);
}

// Times stated out of order (a fragment placed before those read) are
// compared without the shortcut that ordered decode times allow.
TEST(TrackTiming, ReorderDepthWithDecodeTimesOutOfOrder) {
  detail::Timeline table = timedBy({{2, 10}});
  detail::TimelineWriter writer(table);
  writer.addCompositionOffsets(5, 2);
  writer.startAt(0);
  writer.addDurations(10, 1);
  writer.addCompositionOffsets(5, 1);
  ASSERT_TRUE(table.backwards);
  // Presented at 5, 15, then 5 again: one frame decoded earlier shows after it.
  EXPECT_EQ(detail::reorderingOf(table).depth, 1u);
}

}  // namespace
}  // namespace testing
}  // namespace quilm
