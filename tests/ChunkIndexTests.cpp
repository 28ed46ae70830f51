// The chunk map on plain runs of offsets: order, precedence of earlier runs,
// cursors, and positions found by offset.

#include <gtest/gtest.h>

#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"

namespace {

using Quilm::SDK::GenericContainer::MPEG::MP4::detail::ChunkIndex;

struct Seen {
  std::uint64_t offset;
  std::uint32_t trackId;
  bool operator==(const Seen& o) const { return offset == o.offset && trackId == o.trackId; }
};

std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << s.offset << "/" << s.trackId; }

std::vector<Seen> walk(ChunkIndex::Cursor from, const ChunkIndex::Cursor& to) {
  std::vector<Seen> seen;
  for (; from != to && !from.atEnd(); ++from) seen.push_back({from.offset(), from.trackId()});
  return seen;
}

// Each run: a track ID and its offsets; sizes are the offsets plus one.
ChunkIndex indexOf(const std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>>& runs) {
  ChunkIndex index;
  for (const auto& run : runs) {
    index.beginRun(run.first, 0x736f756e, run.second.size());
    for (const std::uint64_t offset : run.second) index.add(offset, offset + 1, 1);
  }
  index.seal();
  return index;
}

TEST(ChunkIndex, WalksAllRunsInOffsetOrderAndKeepsTheFirstOfAnOffset) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> runs;
    std::vector<Seen> want;
  };
  const Row rows[] = {
      {"empty", {}, {}},
      {"one run", {{1, {10, 20, 30}}}, {{10, 1}, {20, 1}, {30, 1}}},
      {"interleaved",
       {{1, {10, 40}}, {2, {20, 50}}, {3, {30, 60}}},
       {{10, 1}, {20, 2}, {30, 3}, {40, 1}, {50, 2}, {60, 3}}},
      {"a run out of order", {{1, {30, 10, 20}}}, {{10, 1}, {20, 1}, {30, 1}}},
      {"an offset twice in one run", {{1, {10, 10, 20}}}, {{10, 1}, {20, 1}}},
      {"an offset in two runs", {{1, {10, 20}}, {2, {20, 5}}, {3, {20}}}, {{5, 2}, {10, 1}, {20, 1}}},
      {"empty runs among others", {{1, {}}, {2, {7}}, {3, {}}}, {{7, 2}}},
      {"offsets near 2^64", {{1, {~0ull, ~0ull - 1}}, {2, {0}}}, {{0, 2}, {~0ull - 1, 1}, {~0ull, 1}}},
  };
  for (const Row& row : rows) {
    const ChunkIndex index = indexOf(row.runs);
    EXPECT_EQ(walk(index.begin(), index.end()), row.want) << row.name;
    EXPECT_EQ(index.empty(), row.want.empty()) << row.name;
  }
}

TEST(ChunkIndex, CursorsCarryTheChunkOfTheirRun) {
  ChunkIndex index;
  index.beginRun(4, 0x76696465, 1);
  index.add(100, 9000, 3);
  index.seal();
  const auto c = index.begin();
  ASSERT_FALSE(c.atEnd());
  EXPECT_EQ(c.offset(), 100u);
  EXPECT_EQ(c.trackId(), 4u);
  EXPECT_EQ(c.essenceType(), 0x76696465u);
  EXPECT_EQ(c.size(), 9000u);
  EXPECT_EQ(c.sampleCount(), 3u);
}

// Sizes of 32 bits and wider come back as added, also from runs that had to
// be sorted, where the first chunk of an offset is the one kept.
TEST(ChunkIndex, KeepsSizesOfEveryWidth) {
  ChunkIndex index;
  index.beginRun(1, 0, 6);
  index.add(50, 0xFFFFFFFEull, 1);
  index.add(10, 0xFFFFFFFFull, 2);
  index.add(30, 1ull << 40, 3);
  index.add(10, 7, 4);      // a later chunk at 10: dropped
  index.add(30, ~0ull, 5);  // likewise, wide as well
  index.add(20, 5ull << 32, 6);
  index.beginRun(2, 0, 2);  // a run in order, with one wide size
  index.add(15, 3, 7);
  index.add(25, 1ull << 33, 8);
  index.seal();
  struct Want {
    std::uint64_t offset, size;
    std::uint32_t samples;
  };
  const std::vector<Want> want{{10, 0xFFFFFFFFull, 2}, {15, 3, 7},          {20, 5ull << 32, 6},
                               {25, 1ull << 33, 8},    {30, 1ull << 40, 3}, {50, 0xFFFFFFFEull, 1}};
  auto c = index.begin();
  for (const Want& w : want) {
    ASSERT_FALSE(c.atEnd());
    EXPECT_EQ(c.offset(), w.offset);
    EXPECT_EQ(c.size(), w.size) << w.offset;
    EXPECT_EQ(c.sampleCount(), w.samples) << w.offset;
    ++c;
  }
  EXPECT_TRUE(c.atEnd());
  EXPECT_EQ(index.find(30).size(), 1ull << 40);
}

TEST(ChunkIndex, FindsPositionsByOffset) {
  const ChunkIndex index = indexOf({{1, {10, 40}}, {2, {20, 50}}, {3, {40}}});
  EXPECT_TRUE(index.find(15).atEnd());
  EXPECT_TRUE(index.find(60).atEnd());
  const auto forty = index.find(40);
  ASSERT_FALSE(forty.atEnd());
  EXPECT_EQ(forty.trackId(), 1u);
  EXPECT_EQ(walk(forty, index.end()), (std::vector<Seen>{{40, 1}, {50, 2}}));
  EXPECT_EQ(index.lowerBound(41).offset(), 50u);
  EXPECT_EQ(walk(index.before(forty), forty), (std::vector<Seen>{{20, 2}}));
  EXPECT_EQ(index.before(index.end()).offset(), 50u);
  EXPECT_TRUE(index.before(index.begin()).atEnd());
  // A range ends before the position it is given.
  EXPECT_EQ(walk(index.begin(), forty), (std::vector<Seen>{{10, 1}, {20, 2}}));
}

TEST(ChunkIndex, LaterRunsNeverDisplaceEarlierOnes) {
  ChunkIndex index = indexOf({{1, {10, 30}}});
  index.beginRun(2, 0, 3);
  index.add(5, 1, 1);
  index.add(30, 1, 1);
  index.add(40, 1, 1);
  index.seal();
  EXPECT_EQ(walk(index.begin(), index.end()), (std::vector<Seen>{{5, 2}, {10, 1}, {30, 1}, {40, 2}}));
  EXPECT_EQ(index.heldChunks(), 4u);  // the shadowed 30 of run 2 is not kept
}

// Runs sealed after others lose the offsets already held, so mapping the
// same tables again holds nothing more; among themselves the earliest wins.
TEST(ChunkIndex, ALaterSealHoldsOnlyNewOffsets) {
  ChunkIndex index = indexOf({{1, {10, 20, 30}}, {2, {15, 25}}});
  const auto before = walk(index.begin(), index.end());
  for (const std::uint32_t track : {1u, 2u}) {
    index.beginRun(track + 10, 0, 3);
    for (const std::uint64_t offset :
         track == 1 ? std::vector<std::uint64_t>{30, 10, 20} : std::vector<std::uint64_t>{15, 25})
      index.add(offset, 1, 1);
  }
  index.seal();
  EXPECT_EQ(walk(index.begin(), index.end()), before);
  EXPECT_EQ(index.heldChunks(), 5u);

  index.beginRun(21, 0, 3);
  index.add(40, 1, 1);
  index.add(20, 1, 1);
  index.add(50, 1, 1);
  index.beginRun(22, 0, 2);
  index.add(50, 2, 2);
  index.add(5, 2, 2);
  index.seal();
  EXPECT_EQ(walk(index.begin(), index.end()),
            (std::vector<Seen>{{5, 22}, {10, 1}, {15, 2}, {20, 1}, {25, 2}, {30, 1}, {40, 21}, {50, 21}}));
  EXPECT_EQ(index.heldChunks(), 8u);
}

}  // namespace
