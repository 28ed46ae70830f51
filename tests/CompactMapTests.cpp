// The compact storage of the movie map against plain arrays of the same
// values: offset columns, columns of stretches, and the frame index's spans.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkColumns.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/FrameIndex.h"

namespace {

using namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail;

constexpr std::uint64_t GIB4 = std::uint64_t{1} << 32;

// Offsets rising by small steps, 4 GiB jumps inside a block, and (unsorted)
// offsets below their block's first.
std::vector<std::vector<std::uint64_t>> offsetCases() {
  std::vector<std::uint64_t> rising, jumping, falling;
  for (std::uint64_t i = 0; i < 3000; ++i) rising.push_back(1000 + i * 7919);
  for (std::uint64_t i = 0, o = 5; i < 2100; ++i, o += i % 500 == 499 ? GIB4 + 5 : 3) jumping.push_back(o);
  for (std::uint64_t i = 0; i < 1500; ++i) falling.push_back(6 * GIB4 - i * 11);
  return {{}, {42}, rising, jumping, falling};
}

TEST(OffsetColumn, GivesBackEveryOffsetItWasGiven) {
  for (const auto& offsets : offsetCases()) {
    OffsetColumn column;
    for (const std::uint64_t o : offsets) column.push(o);
    ASSERT_EQ(column.size(), offsets.size());
    std::vector<std::uint64_t> read, walked;
    for (std::size_t p = 0; p < column.size(); ++p) read.push_back(column.at(p));
    column.forEach(0, column.size(), [&](std::uint64_t o) { walked.push_back(o); });
    EXPECT_EQ(read, offsets);
    EXPECT_EQ(walked, offsets);
    if (offsets.size() > 10) {
      std::vector<std::uint64_t> part;
      column.forEach(3, offsets.size() - 2, [&](std::uint64_t o) { part.push_back(o); });
      EXPECT_EQ(part, std::vector<std::uint64_t>(offsets.begin() + 3, offsets.end() - 2));
    }
  }
}

// Offsets appended in batches that cross the blocks' boundaries read back
// as those pushed one by one.
TEST(OffsetColumn, AppendedBatchesReadBackAsPushedOffsets) {
  for (const auto& offsets : offsetCases()) {
    for (const std::size_t batch : {std::size_t{1}, std::size_t{1000}, std::size_t{1025}, std::size_t{4096}}) {
      OffsetColumn column;
      for (std::size_t i = 0; i < offsets.size(); i += batch) {
        column.append(offsets.data() + i, std::min(batch, offsets.size() - i));
      }
      ASSERT_EQ(column.size(), offsets.size());
      std::vector<std::uint64_t> read;
      for (std::size_t p = 0; p < column.size(); ++p) read.push_back(column.at(p));
      EXPECT_EQ(read, offsets) << "batches of " << batch;
      if (std::is_sorted(offsets.begin(), offsets.end()) && !offsets.empty()) {
        EXPECT_EQ(column.lowerBound(offsets.back()), offsets.size() - 1);
      }
    }
  }
}

TEST(OffsetColumn, FindsTheFirstOffsetNotBelowInASortedColumn) {
  for (const auto& offsets : offsetCases()) {
    if (!std::is_sorted(offsets.begin(), offsets.end())) continue;  // only sorted columns are searched
    OffsetColumn column;
    for (const std::uint64_t o : offsets) column.push(o);
    std::vector<std::uint64_t> probes{0, GIB4, 10 * GIB4};
    for (const std::uint64_t o : offsets) probes.insert(probes.end(), {o - 1, o, o + 1});
    for (const std::uint64_t probe : probes) {
      const auto expected =
          static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), probe) - offsets.begin());
      ASSERT_EQ(column.lowerBound(probe), expected) << probe;
    }
  }
}

TEST(StretchColumn, ReadsBackStretchesAndListedValuesAlike) {
  std::vector<std::uint32_t> constant(5000, 1920), fewStretches, varied;
  for (std::uint32_t i = 0; i < 5000; ++i) fewStretches.push_back(i < 4000 ? 1 : 2 + i / 300);
  for (std::uint32_t i = 0; i < 5000; ++i) varied.push_back(8000 + (i * 13) % 97);
  for (const auto& values : {std::vector<std::uint32_t>{}, constant, fewStretches, varied}) {
    StretchColumn column;
    column.reserve(values.size());
    for (const std::uint32_t v : values) column.push(v);
    ASSERT_EQ(column.size(), values.size());
    std::vector<std::uint32_t> inOrder, byStretch;
    StretchColumn::Reading reading;
    for (std::size_t p = 0; p < values.size(); ++p) inOrder.push_back(column.at(p, reading));
    column.forEachStretch([&](std::size_t from, std::size_t to, std::uint32_t v) {
      EXPECT_EQ(from, byStretch.size());
      byStretch.insert(byStretch.end(), to - from, v);
    });
    EXPECT_EQ(inOrder, values);
    EXPECT_EQ(byStretch, values);
    // Out of order, through one reading and without any.
    for (std::size_t p = values.size(); p-- > 0;) {
      ASSERT_EQ(column.at(p, reading), values[p]);
      ASSERT_EQ(column.at(p), values[p]);
    }
  }
}

// Values given as stretches of one value and as appended runs read back
// as values pushed one by one, before and after the column comes to list
// its values.
TEST(StretchColumn, StretchesAndAppendedRunsReadBackAsPushedValues) {
  struct Piece {
    std::uint32_t value;
    std::size_t count;
    bool stretch;  // else appended as `count` values rising from `value`
  };
  std::vector<Piece> fewStretches{{1920, 5000, true}, {960, 1, true}, {1920, 300, true}, {1920, 20, true}};
  std::vector<Piece> growsListed;
  for (std::uint32_t i = 0; i < 60; ++i) growsListed.push_back({i, 1 + i % 3, true});
  growsListed.push_back({100, 500, false});
  growsListed.push_back({7, 4000, true});
  for (const auto& pieces : {fewStretches, growsListed}) {
    StretchColumn column;
    std::vector<std::uint32_t> values;
    for (const Piece& piece : pieces) {
      if (piece.stretch) {
        column.pushStretch(piece.value, piece.count);
        values.insert(values.end(), piece.count, piece.value);
      } else {
        std::vector<std::uint32_t> run;
        for (std::size_t k = 0; k < piece.count; ++k) run.push_back(piece.value + static_cast<std::uint32_t>(k));
        column.append(run.data(), run.size());
        values.insert(values.end(), run.begin(), run.end());
      }
    }
    ASSERT_EQ(column.size(), values.size());
    StretchColumn::Reading reading;
    for (std::size_t p = 0; p < values.size(); ++p) ASSERT_EQ(column.at(p, reading), values[p]) << p;
  }
}

struct Frame {
  std::size_t run;
  std::uint64_t chunk;
  std::uint32_t index;
};

// Frames laid out as tables give them: `perChunk[c]` frames in chunk c of
// run `run`, from chunk `firstChunk` on, starting at sample `skip` of it.
void addChunks(std::vector<Frame>& frames, std::size_t run, const std::vector<std::uint32_t>& perChunk,
               std::uint64_t firstChunk = 0, std::uint32_t skip = 0) {
  for (std::size_t c = 0; c < perChunk.size(); ++c) {
    for (std::uint32_t k = c == 0 ? skip : 0; k < perChunk[c]; ++k) frames.push_back({run, firstChunk + c, k});
  }
}

std::vector<std::vector<Frame>> frameCases() {
  std::vector<Frame> onePerChunk, threePerChunk, alternating, mixed;
  addChunks(onePerChunk, 0, std::vector<std::uint32_t>(1000, 1));
  addChunks(threePerChunk, 2, std::vector<std::uint32_t>(400, 3), 5, 1);
  std::vector<std::uint32_t> onesAndTwos(300, 1);
  for (std::size_t c = 1; c < onesAndTwos.size(); c += 2) onesAndTwos[c] = 2;
  addChunks(alternating, 1, onesAndTwos);
  addChunks(mixed, 0, std::vector<std::uint32_t>(50, 1));
  addChunks(mixed, 0, {7});  // one chunk of many frames
  addChunks(mixed, 1, std::vector<std::uint32_t>(20, 4));
  mixed.push_back({0, 3, 0});  // a frame out of any pattern
  addChunks(mixed, 1, {2, 1, 3, 1, 2}, 40);
  addChunks(mixed, 3, std::vector<std::uint32_t>(30, 2), 0, 1);
  return {{}, onePerChunk, threePerChunk, alternating, mixed};
}

void expectFrames(const FrameIndex& index, const std::vector<Frame>& frames) {
  ASSERT_EQ(index.size(), frames.size());
  EXPECT_EQ(index.empty(), frames.empty());
  for (std::uint64_t f = 0; f < frames.size(); ++f) {
    const FramePlace place = index.placeOf(f);
    ASSERT_EQ(place.run, frames[f].run) << f;
    ASSERT_EQ(place.chunk, frames[f].chunk) << f;
    ASSERT_EQ(place.indexInChunk, frames[f].index) << f;
    ASSERT_EQ(index.chunkOf(f).chunk, frames[f].chunk) << f;
  }
}

TEST(FrameIndex, GivesBackEveryFrameItWasGiven) {
  for (const auto& frames : frameCases()) {
    FrameIndex index;
    for (const Frame& f : frames) index.add(f.run, f.chunk, f.index);
    expectFrames(index, frames);
  }
}

// Frames given a batch of whole chunks at a time (the fold's way, one
// batch per sample-to-chunk run and slice), between frames given one by
// one: the same frames, and varied runs cost a span each, no frame listed.
TEST(FrameIndex, GivesBackFramesGivenInBatchesOfChunks) {
  struct Batch {
    std::size_t run;
    std::uint64_t firstChunk;
    std::uint64_t chunks;
    std::uint32_t perChunk;  // 0: a single frame given by itself, at chunk firstChunk
  };
  const std::vector<Batch> varied{{0, 0, 10, 1}, {0, 10, 3, 4}, {0, 13, 1, 7}, {0, 14, 2, 2}, {0, 16, 6, 1},
                                  {0, 22, 5, 3}, {0, 27, 4, 3}, {1, 0, 8, 2},  {1, 8, 3, 5}};
  const std::vector<Batch> mixed{{0, 0, 4, 2}, {0, 4, 0, 0}, {0, 5, 3, 1},  {2, 0, 1, 1},
                                 {2, 1, 6, 1}, {2, 9, 0, 0}, {2, 10, 2, 0}, {2, 12, 5, 6}};
  for (const auto* batches : {&varied, &mixed}) {
    FrameIndex index;
    std::vector<Frame> frames;
    for (const Batch& b : *batches) {
      if (b.perChunk == 0) {
        index.add(b.run, b.firstChunk, 0);
        frames.push_back({b.run, b.firstChunk, 0});
        continue;
      }
      index.addChunks(b.run, b.firstChunk, b.chunks, b.perChunk);
      addChunks(frames, b.run, std::vector<std::uint32_t>(b.chunks, b.perChunk), b.firstChunk);
    }
    expectFrames(index, frames);
    if (batches == &varied) {
      EXPECT_EQ(index.listedCount(), 0u);
      EXPECT_LE(index.spanCount(), varied.size());
    }
  }
}

// Sealing moved run 1's chunk c to chunk 2c of run 1, and its chunk 0 onto
// chunk 9 of run 4 (an offset held already); frames before `first` stay.
TEST(FrameIndex, FramesFromTheFirstOfASealFollowTheirMovedChunks) {
  for (const auto& frames : frameCases()) {
    for (const std::uint64_t first : {std::uint64_t{0}, std::uint64_t{frames.size() / 3}}) {
      FrameIndex index;
      for (const Frame& f : frames) index.add(f.run, f.chunk, f.index);
      RunRelocation moved{1, {}};
      for (std::size_t c = 0; c < 45; ++c) moved.placeOf.push_back(c == 0 ? ChunkPlace{4, 9} : ChunkPlace{1, 2 * c});
      index.relocate({moved}, first);
      std::vector<Frame> expected = frames;
      for (std::size_t f = first; f < expected.size(); ++f) {
        Frame& e = expected[f];
        if (e.run != 1 || e.chunk >= moved.placeOf.size()) continue;  // chunks past the moves name no stored one
        const ChunkPlace place = moved.placeOf[e.chunk];
        e.run = place.run;
        e.chunk = place.chunk;
      }
      expectFrames(index, expected);
    }
  }
}

// A lookup gives the offset of the frame's chunk as the sealed chunk index
// holds it, and the frame's position there; nothing for a frame past the
// last, or for one whose chunk was never stored.
TEST(FrameIndex, ALookupGivesTheOffsetOfTheFramesChunk) {
  ChunkIndex chunks;
  FrameIndex frames;
  chunks.beginRun(1, 0, 2);
  chunks.add(5000, 300, 2);
  chunks.add(6000, 700, 2);
  frames.addChunks(0, 0, 2, 2);
  chunks.beginRun(2, 0, 2);  // stored against file order: sealing swaps the two
  chunks.add(9000, 10, 1);
  chunks.add(7000, 20, 1);
  frames.addChunks(1, 0, 2, 1);
  frames.add(1, 2, 0);  // of a chunk its table stopped in
  frames.relocate(chunks.seal(), 0);
  struct Row {
    std::uint64_t frame;
    std::uint64_t chunckOffset;
    std::uint32_t indexInChunck;
  };
  const Row rows[] = {{0, 5000, 0}, {1, 5000, 1}, {2, 6000, 0}, {3, 6000, 1}, {4, 9000, 0}, {5, 7000, 0}};
  for (const Row& row : rows) {
    const std::optional<FrameToChunckInfo> info = frames.find(row.frame, chunks);
    ASSERT_TRUE(info) << row.frame;
    EXPECT_EQ(info->chunckOffset, row.chunckOffset) << row.frame;
    EXPECT_EQ(info->indexInChunck, row.indexInChunck) << row.frame;
  }
  EXPECT_FALSE(frames.find(6, chunks));
  EXPECT_FALSE(frames.find(7, chunks));
}

}  // namespace
