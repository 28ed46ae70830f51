// The sample frames of a PCM fragment run on its track's timeline: every
// frame's decode time against a reference that walks frame by frame.

#include <gtest/gtest.h>

#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/PcmRunTiming.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Time/Timeline.h"

namespace quilm {
namespace testing {
namespace {

namespace detail = Quilm::SDK::GenericContainer::MPEG::MP4::detail;

struct Entry {
  std::uint32_t duration;
  std::uint32_t size;
};

// Frame by frame: each entry starts where those before it end; inside an
// entry of duration d and f frames, frame k starts k * (d / f) + min(k, d % f)
// after it. With `shared`, the run's whole duration is shared that way
// among all its frames.
std::vector<std::uint64_t> referenceTimes(std::uint64_t start, const std::vector<Entry>& run, std::uint64_t frameBytes,
                                          bool shared) {
  std::vector<std::uint64_t> times;
  const auto share = [&](std::uint64_t at, std::uint64_t d, std::uint64_t f) {
    for (std::uint64_t k = 0; k < f; ++k) times.push_back(at + k * (d / f) + std::min(k, d % f));
  };
  if (shared) {
    std::uint64_t duration = 0, bytes = 0;
    for (const Entry& e : run) duration += e.duration, bytes += e.size;
    share(start, duration, bytes / frameBytes);
    return times;
  }
  for (const Entry& e : run) {
    share(start, e.duration, e.size / frameBytes);
    start += e.duration;
  }
  return times;
}

TEST(PcmRunTiming, EveryFrameDecodesWhereItsEntryPutsIt) {
  struct Row {
    const char* name;
    std::vector<Entry> run;
    std::uint64_t frames;
    bool whole;
    bool shared;        // some entry splits a frame
    std::uint64_t end;  // where the run's last frame ends
  };
  const Row rows[] = {
      {"durations equal to the frame counts", {{1024, 4096}, {1024, 4096}, {256, 1024}}, 2304, true, false, 102304},
      {"longer than the frames: the first ones longer", {{7, 12}, {7, 12}}, 6, true, false, 100014},
      {"shorter than the frames: some of duration 0", {{2, 20}, {5, 8}}, 7, true, false, 100007},
      {"of duration 0", {{0, 16}, {4, 16}}, 8, true, false, 100004},
      {"an entry of no frame leaves a gap", {{4, 16}, {10, 0}, {4, 16}}, 8, true, false, 100018},
      {"entries that split frames share the run's duration", {{3, 6}, {4, 10}}, 4, true, true, 100007},
      {"a run that ends inside a frame", {{8, 16}, {3, 5}}, 5, false, true, 100011},
  };
  constexpr std::uint64_t FRAME = 4;
  constexpr std::uint64_t START = 100000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    detail::PcmRunEntries entries;
    for (const Entry& e : row.run) entries.addSized(e.duration, e.size, 1);
    const detail::PcmRunTiming timing(entries, 1, FRAME);
    EXPECT_EQ(timing.frames(), row.frames);
    EXPECT_EQ(timing.wholeFrames(), row.whole);
    detail::Timeline timeline;
    timeline.timeScale = 48000;
    detail::TimelineWriter writer(timeline);
    writer.startAt(START);
    timing.timeOn(writer);
    timeline.samples = timing.frames();
    const std::vector<std::uint64_t> expected = referenceTimes(START, row.run, FRAME, row.shared);
    ASSERT_EQ(expected.size(), row.frames);
    for (std::uint64_t k = 0; k < row.frames; ++k) EXPECT_EQ(detail::decodeTime(timeline, k), expected[k]) << k;
    EXPECT_EQ(timeline.endTime, row.end);
    EXPECT_EQ(timeline.syncCount, row.frames);
  }
}

// With a sample period of whole ticks, a frame lasts one period: an entry
// longer than its frames plays them from its start and leaves a gap to its
// end; one shorter than its frames contradicts itself, is counted, and
// shares its duration among them.
TEST(PcmRunTiming, AFrameLastsOneSamplePeriod) {
  struct Row {
    const char* name;
    std::vector<Entry> run;  // sizes in bytes of 4-byte frames
    std::uint64_t ticksPerFrame;
    std::vector<std::uint64_t> times;  // of every frame, from the run's start
    std::uint64_t end;
    std::uint64_t shorter;
  };
  const Row rows[] = {
      {"as long as its frames", {{3, 12}, {3, 12}}, 1, {0, 1, 2, 3, 4, 5}, 6, 0},
      {"longer: a gap after its frames", {{7, 12}, {3, 12}}, 1, {0, 1, 2, 7, 8, 9}, 10, 0},
      {"two ticks a period", {{10, 12}}, 2, {0, 2, 4}, 10, 0},
      {"shorter: its duration shared, and counted", {{2, 20}, {1, 4}}, 1, {0, 1, 2, 2, 2, 2}, 3, 1},
      {"a run that splits a frame: its whole duration after its frames", {{3, 6}, {4, 10}}, 1, {0, 1, 2, 3}, 7, 0},
      {"a period of no whole ticks: the duration shared", {{7, 12}}, 0, {0, 3, 5}, 7, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    detail::PcmRunEntries entries;
    for (const Entry& e : row.run) entries.addSized(e.duration, e.size, 1);
    const detail::PcmRunTiming timing(entries, 1, 4, row.ticksPerFrame);
    detail::Timeline timeline;
    detail::TimelineWriter writer(timeline);
    timing.timeOn(writer);
    timeline.samples = timing.frames();
    ASSERT_EQ(timing.frames(), row.times.size());
    for (std::uint64_t k = 0; k < row.times.size(); ++k) EXPECT_EQ(detail::decodeTime(timeline, k), row.times[k]) << k;
    EXPECT_EQ(timeline.endTime, row.end);
    EXPECT_EQ(timing.entriesShorterThanTheirFrames(), row.shorter);
  }
}

// Equal entries are kept as one, however many: a run of a million packets
// costs one entry, and times its frames in one time run.
TEST(PcmRunTiming, EqualEntriesAreOne) {
  detail::PcmRunEntries entries;
  entries.addSized(1024, 4096, 1000000);
  entries.addSized(1024, 4096, 1);
  entries.addSized(1000, 4000, 1);
  ASSERT_EQ(entries.entries().size(), 2u);
  EXPECT_EQ(entries.entries()[0].count, 1000001u);
  const detail::PcmRunTiming timing(entries, 1, 4);
  EXPECT_EQ(timing.entriesTimedOneByOne(), 0u);
  detail::Timeline timeline;
  detail::TimelineWriter writer(timeline);
  timing.timeOn(writer);
  EXPECT_EQ(timeline.durations.size(), 1u);
  EXPECT_EQ(timeline.endTime, 1000001u * 1024 + 1000);
}

// Units of several bytes (classic QuickTime counts one unit per frame).
TEST(PcmRunTiming, TheByteFactorScalesTheEntries) {
  detail::PcmRunEntries entries;
  entries.addSized(1, 1, 480);
  const detail::PcmRunTiming timing(entries, 6, 6);
  EXPECT_EQ(timing.frames(), 480u);
  EXPECT_TRUE(timing.wholeFrames());
}

}  // namespace
}  // namespace testing
}  // namespace quilm
