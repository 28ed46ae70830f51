// The picture's map of a file's chunks, checked against what each pixel
// column must show, stated column by column from the chunk list itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Picture.h"

namespace quilm {
namespace testing {
namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;
using tool::ColumnRun;
using tool::Columns;
using tool::InterleaveMap;

constexpr std::uint64_t FILE_SIZE = std::uint64_t{tool::PICTURE_COLUMNS} * 1000;

// Interleaved chunks of three tracks in file order: mostly small ones that
// share a column with the ones before, some across columns, some after a gap.
std::vector<MP4Reader::Chunk> interleavedChunks(unsigned seed) {
  std::mt19937_64 random(seed);
  std::vector<MP4Reader::Chunk> chunks;
  std::uint64_t at = 0;
  for (std::uint32_t k = 0; at < FILE_SIZE; ++k) {
    const std::uint64_t roll = random() % 100;
    if (roll < 5) at += 1 + random() % 3000;  // bytes no chunk claims
    const std::uint64_t size = roll < 15 ? 500 + random() % 4000 : 1 + random() % 300;
    if (at + size > FILE_SIZE) break;
    chunks.push_back(MP4Reader::Chunk{1 + k % 3, 1 + static_cast<std::uint32_t>(random() % 4), at, size, 0});
    at += size;
  }
  return chunks;
}

// Maximal runs of consecutive columns.
std::vector<std::pair<std::uint32_t, std::uint32_t>> runsOf(const std::set<std::uint32_t>& columns) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const std::uint32_t c : columns) {
    if (!runs.empty() && runs.back().second + 1 == c) {
      runs.back().second = c;
    } else {
      runs.emplace_back(c, c);
    }
  }
  return runs;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> runsOf(const std::vector<ColumnRun>& runs) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(runs.size());
  for (const ColumnRun& run : runs) pairs.emplace_back(run.first, run.last);
  return pairs;
}

TEST(InterleaveMap, EveryColumnShowsTheChunksAndGapsItHolds) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const std::vector<MP4Reader::Chunk> chunks = interleavedChunks(seed);
    InterleaveMap map(FILE_SIZE, {}, false);
    for (const MP4Reader::Chunk& chunk : chunks) map.mapped(chunk);
    map.finishMapping();

    const Columns columns(FILE_SIZE);
    struct Expected {
      std::uint64_t bytes = 0;
      std::uint64_t samples = 0;
      std::set<std::uint32_t> columns;
      // Column: samples after the last chunk ending there, else before the
      // first starting there.
      std::map<std::uint32_t, std::uint64_t> progress;
      std::set<std::uint32_t> ends;
    };
    std::map<std::uint32_t, Expected> expected;
    std::set<std::uint32_t> gapColumns;
    std::uint64_t claimed = 0;
    for (const MP4Reader::Chunk& chunk : chunks) {
      Expected& track = expected[chunk.trackId];
      const std::uint32_t first = columns.of(chunk.offset);
      const std::uint32_t last = columns.of(chunk.offset + chunk.size - 1);
      for (std::uint32_t c = first; c <= last; ++c) track.columns.insert(c);
      if (track.progress.count(first) == 0) track.progress[first] = track.samples;
      track.bytes += chunk.size;
      track.samples += chunk.sampleCount;
      track.progress[last] = track.samples;
      for (std::uint64_t b = claimed; b < chunk.offset; b += 1) gapColumns.insert(columns.of(b));
      claimed = chunk.offset + chunk.size;
    }
    for (std::uint64_t b = claimed; b < FILE_SIZE; ++b) gapColumns.insert(columns.of(b));

    ASSERT_EQ(map.tracks().size(), expected.size());
    for (const auto& [trackId, track] : expected) {
      SCOPED_TRACE(trackId);
      const tool::TrackMarks& marks = map.tracks().at(trackId);
      EXPECT_EQ(marks.bytes, track.bytes);
      EXPECT_EQ(marks.samples, track.samples);
      EXPECT_EQ(runsOf(marks.chunks.runs()), runsOf(track.columns));
      const std::map<std::uint32_t, std::uint64_t> progress(marks.progress.begin(), marks.progress.end());
      EXPECT_EQ(progress.size(), marks.progress.size()) << "a column twice in the progress";
      EXPECT_EQ(progress, track.progress);
    }
    EXPECT_EQ(runsOf(map.gaps().runs()), runsOf(gapColumns));
  }
}

}  // namespace
}  // namespace testing
}  // namespace quilm
