// How a movie is timed: the duration tally that times a movie from its
// fragments' video samples, and the movie time scale that every track's
// details take from 'mvhd' wherever it stands in 'moov'.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quilm/SDK/Essence/MPEG/MP4/MP4Types.h"
#include "TestSupport.h"

namespace quilm {
namespace testing {
namespace {

using builder::Box;
using Quilm::SDK::Essence::MPEG::MP4DurationTally;

struct TallyRow {
  const char* name;
  std::uint64_t samples;                                      // what the tally counts at most
  std::vector<std::pair<std::uint32_t, std::uint64_t>> adds;  // (duration, times), in order
  std::uint32_t mostFrequent;
  bool full;
};

// Sixteen distinct durations once each, then one more duration five times:
// the tally counts no more than sixteen distinct values.
std::vector<std::pair<std::uint32_t, std::uint64_t>> sixteenThenAnother() {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> adds;
  for (std::uint32_t duration = 100; duration < 116; ++duration) adds.emplace_back(duration, 1);
  adds.emplace_back(9999, 5);
  return adds;
}

// On equal counts the duration seen first wins: not the larger or smaller
// one, and not the one that reached the count first.
TEST(DurationTally, ATieGoesToTheDurationSeenFirst) {
  const std::vector<TallyRow> rows = {
      {"nothing added", 10, {}, 0, false},
      {"zero durations are not counted", 10, {{0, 5}, {512, 1}}, 512, false},
      {"a larger count wins whatever the order", 10, {{500, 1}, {1000, 2}}, 1000, false},
      {"a tie, the longer seen first", 10, {{1000, 2}, {500, 2}}, 1000, false},
      {"a tie, the shorter seen first", 10, {{500, 2}, {1000, 2}}, 500, false},
      {"a tie reached first by the later duration", 10, {{500, 1}, {1000, 2}, {500, 1}}, 500, false},
      {"counting stops at the sample limit", 3, {{786, 1}, {512, 2}, {400, 5}}, 512, true},
      {"the limit cuts a run into a tie", 4, {{512, 2}, {400, 10}}, 512, true},
      {"a seventeenth distinct duration is not counted", 100, sixteenThenAnother(), 100, false},
  };
  for (const TallyRow& row : rows) {
    SCOPED_TRACE(row.name);
    MP4DurationTally tally(row.samples);
    for (const auto& add : row.adds) tally.add(add.first, add.second);
    EXPECT_EQ(tally.mostFrequent(), row.mostFrequent);
    EXPECT_EQ(tally.full(), row.full);
  }
}

std::vector<Box> emptyTables(const Box& entry) {
  return {builder::stsd({entry}), builder::stts({}), builder::stsz(1, 0), builder::stsc({}), builder::stco({})};
}

// 'mvhd' may come before, between or after the tracks: every track's details
// get the time scale of the last one the movie holds, and none without one.
TEST(MovieTimeScale, EveryTrackGetsItWhereverTheMovieHeaderStands) {
  const Box video = builder::track(1, "vide", "Video", emptyTables(builder::videoEntry("avc1", 16, 16)));
  const Box sound = builder::track(2, "soun", "Sound", emptyTables(builder::soundEntry({})));
  struct Row {
    const char* name;
    std::vector<Box> movie;
    std::optional<std::uint32_t> movieTimeScale;
  };
  const std::vector<Row> rows = {
      {"before the tracks", {builder::mvhd(600, 0), video, sound}, 600},
      {"between the tracks", {video, builder::mvhd(1000, 0), sound}, 1000},
      {"after the tracks", {video, sound, builder::mvhd(90000, 0)}, 90000},
      {"before and after: the last counts", {builder::mvhd(600, 0), video, sound, builder::mvhd(2997, 0)}, 2997},
      {"no movie header", {video, sound}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReaderFixture f(builder::file({builder::ftyp(), Box("moov", row.movie)}));
    f.reader.initialize();
    const Reader::TrackDetailsMap details = f.reader.trackDetails();
    ASSERT_EQ(details.size(), 2u);
    for (const std::uint32_t trackId : {1u, 2u}) {
      EXPECT_EQ(details.at(trackId).movieTimeScale, row.movieTimeScale) << "track " << trackId;
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
