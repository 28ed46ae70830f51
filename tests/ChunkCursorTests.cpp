// The chunk map's cursor against a naive merge of the same runs: every
// chunk with its fields and place, from every position, for few runs and
// many; and delivery over the map with and without a selection.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Quilm/SDK/DataIO/MemoryDataSource.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Delivery/ChunkDelivery.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/MP4Reader.h"
#include "Quilm/SDK/GenericContainer/MPEG/MP4/Map/ChunkIndex.h"
#include "Quilm/SDK/KLV/Value.h"

namespace {

using namespace Quilm::SDK::GenericContainer::MPEG::MP4::detail;
using Quilm::SDK::GenericContainer::MPEG::MP4::MP4Reader;

constexpr std::uint64_t GIB4 = std::uint64_t{1} << 32;

struct Chunk {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t sampleCount;
  bool varied;  // its samples differ in size, in a run of uniform samples
};

struct PlannedRun {
  std::uint32_t trackId;
  bool uniformSamples;
  std::vector<Chunk> chunks;  // ascending offsets
};

// What a cursor shows at one position.
struct Shown {
  std::uint64_t offset;
  std::uint32_t trackId;
  std::uint32_t essenceType;
  std::uint64_t size;
  std::uint32_t sampleCount;
  std::uint64_t bytesPerSample;
  std::size_t run;
  std::size_t chunk;
  bool operator==(const Shown& o) const {
    return offset == o.offset && trackId == o.trackId && essenceType == o.essenceType && size == o.size &&
           sampleCount == o.sampleCount && bytesPerSample == o.bytesPerSample && run == o.run && chunk == o.chunk;
  }
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.offset << " track " << s.trackId << " size " << s.size << " samples " << s.sampleCount
             << " each " << s.bytesPerSample << " at " << s.run << "/" << s.chunk << "}";
}

std::uint32_t essenceOf(std::size_t run) { return 0x736f0000u + static_cast<std::uint32_t>(run); }

ChunkIndex indexOf(const std::vector<PlannedRun>& runs) {
  ChunkIndex index;
  for (const PlannedRun& planned : runs) {
    const std::size_t run =
        index.beginRun(planned.trackId, essenceOf(index.runCount()), planned.chunks.size(), planned.uniformSamples);
    for (const Chunk& c : planned.chunks) {
      index.add(c.offset, c.size, c.sampleCount);
      if (c.varied) index.markVaried(run, c.offset);
    }
  }
  index.seal();
  return index;
}

// The merge written out: all chunks by offset, of an offset the earliest
// run's.
std::vector<Shown> naiveMerge(const std::vector<PlannedRun>& runs) {
  std::map<std::uint64_t, Shown> merged;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t c = 0; c < runs[r].chunks.size(); ++c) {
      const Chunk& k = runs[r].chunks[c];
      std::uint64_t each = 0;
      if (runs[r].uniformSamples && !k.varied && k.sampleCount != 0 && k.size % k.sampleCount == 0) {
        each = k.size / k.sampleCount;
      }
      merged.emplace(k.offset, Shown{k.offset, runs[r].trackId, essenceOf(r), k.size, k.sampleCount, each, r, c});
    }
  }
  std::vector<Shown> list;
  list.reserve(merged.size());
  for (const auto& entry : merged) list.push_back(entry.second);
  return list;
}

Shown shown(const ChunkIndex::Cursor& c) {
  const ChunkPlace place = c.place();
  return {c.offset(),      c.trackId(),        c.essenceType(), c.size(),
          c.sampleCount(), c.bytesPerSample(), place.run,       place.chunk};
}

// The same, through the record delivery reads the chunk into.
Shown shownAsRecord(const ChunkIndex::Cursor& c) {
  const EditBlockSample chunk = c.chunk();
  const ChunkPlace place = c.place();
  return {chunk.offset, chunk.trackId,     chunk.essenceType,
          chunk.size,   chunk.sampleCount, c.bytesPerSample(chunk.size, chunk.sampleCount),
          place.run,    place.chunk};
}

// Every position, each read both ways.
std::vector<Shown> walk(ChunkIndex::Cursor c) {
  std::vector<Shown> seen;
  for (; !c.atEnd(); ++c) {
    seen.push_back(shown(c));
    EXPECT_EQ(shownAsRecord(c), seen.back());
  }
  return seen;
}

// Deterministic numbers for the generated runs.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint64_t below(std::uint64_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (state_ >> 33) % n;
  }

 private:
  std::uint64_t state_;
};

struct Shape {
  const char* name;
  std::size_t runs;
  std::size_t longest;     // chunks of the first run; later ones may end early
  std::uint64_t spread;    // the most an offset rises by: small spreads make offsets meet across runs
  std::uint64_t farEvery;  // every so many chunks an offset leaps 4 GiB or more; 0: never
};

std::vector<PlannedRun> runsOf(const Shape& shape, std::uint64_t seed) {
  Numbers n(seed);
  std::vector<PlannedRun> runs;
  for (std::size_t r = 0; r < shape.runs; ++r) {
    PlannedRun planned{static_cast<std::uint32_t>(r % 5 + 1), r % 2 == 1, {}};
    // Some runs end early, some hold nothing.
    const std::size_t count = r == 0 ? shape.longest : static_cast<std::size_t>(n.below(shape.longest + 1));
    std::uint64_t offset = n.below(shape.spread + 1);
    for (std::size_t c = 0; c < count; ++c) {
      const bool wide = n.below(16) == 0;
      const std::uint32_t samples = static_cast<std::uint32_t>(n.below(4));
      const std::uint64_t size = wide ? GIB4 + 4 * n.below(8) : 4 * (1 + n.below(6));
      planned.chunks.push_back({offset, size, samples, planned.uniformSamples && n.below(5) == 0});
      offset += 1 + n.below(shape.spread);
      if (shape.farEvery != 0 && n.below(shape.farEvery) == 0) offset += GIB4 + n.below(100);
    }
    runs.push_back(planned);
  }
  return runs;
}

const Shape SHAPES[] = {
    {"one run", 1, 50, 7, 0},
    {"two runs", 2, 60, 5, 0},
    {"three runs", 3, 80, 4, 0},
    {"eight runs", 8, 40, 6, 0},
    {"nine runs", 9, 40, 6, 0},
    {"forty runs", 40, 30, 9, 0},
    {"offsets met by many runs", 6, 40, 2, 0},
    {"runs across blocks of the offset column", 3, 2500, 50, 0},
    {"offsets leaping 4 GiB within a block", 3, 1500, 20, 300},
};

TEST(ChunkCursor, WalksAsTheNaiveMergeOfItsRuns) {
  for (const Shape& shape : SHAPES) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const std::vector<PlannedRun> runs = runsOf(shape, seed);
      const ChunkIndex index = indexOf(runs);
      const std::vector<Shown> want = naiveMerge(runs);
      EXPECT_EQ(walk(index.begin()), want) << shape.name << ", seed " << seed;
      EXPECT_EQ(index.empty(), want.empty()) << shape.name;
    }
  }
}

// From every position and every offset of small maps: lowerBound, find,
// before, at (also at a chunk that a chunk of an earlier run shadows), and
// ranges that end at a position.
TEST(ChunkCursor, FindsEveryPositionAsTheNaiveMerge) {
  const Shape small[] = {{"three runs", 3, 12, 3, 0}, {"nine runs", 9, 6, 4, 0}, {"forty runs", 40, 3, 8, 0}};
  for (const Shape& shape : small) {
    const std::vector<PlannedRun> runs = runsOf(shape, 7);
    const ChunkIndex index = indexOf(runs);
    const std::vector<Shown> want = naiveMerge(runs);
    ASSERT_FALSE(want.empty());
    const std::uint64_t last = want.back().offset;
    for (std::uint64_t probe = 0; probe <= last + 1; ++probe) {
      const auto from = std::lower_bound(want.begin(), want.end(), probe,
                                         [](const Shown& s, std::uint64_t o) { return s.offset < o; });
      EXPECT_EQ(walk(index.lowerBound(probe)), std::vector<Shown>(from, want.end())) << shape.name << " " << probe;
      const bool held = from != want.end() && from->offset == probe;
      ASSERT_EQ(!index.find(probe).atEnd(), held) << shape.name << " " << probe;
      if (held) {
        EXPECT_EQ(shown(index.find(probe)), *from) << shape.name;
      }
    }
    auto c = index.begin();
    for (std::size_t k = 0; k <= want.size(); ++k, ++c) {
      const ChunkIndex::Cursor before = index.before(c);
      if (k == 0) {
        EXPECT_TRUE(before.atEnd()) << shape.name;
      } else {
        ASSERT_FALSE(before.atEnd()) << shape.name << " " << k;
        EXPECT_EQ(shown(before), want[k - 1]) << shape.name << " " << k;
      }
      // A range from the start up to this position.
      std::vector<Shown> range;
      for (auto r = index.begin(); r != c; ++r) range.push_back(shown(r));
      EXPECT_EQ(range, std::vector<Shown>(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(k))) << k;
      if (k == want.size()) {
        EXPECT_TRUE(c.atEnd());
        break;
      }
      EXPECT_EQ(walk(index.at({want[k].run, want[k].chunk})), std::vector<Shown>(want.begin() + k, want.end()));
    }
    // Every stored chunk, shadowed or not, positions at the chunk shown at its offset.
    for (std::size_t r = 0; r < runs.size(); ++r) {
      for (std::size_t k = 0; k < runs[r].chunks.size(); ++k) {
        const auto at = index.at({r, k});
        ASSERT_FALSE(at.atEnd());
        EXPECT_EQ(shown(at), shown(index.find(runs[r].chunks[k].offset))) << shape.name << " " << r << "/" << k;
      }
    }
  }
}

// Delivery over a map whose chunks lie in a memory source: in order, every
// chunk or those of each track's selected range, and the same from
// nextEditBlock as from nextChunk.
TEST(ChunkDelivery, DeliversTheMergeWithAndWithoutASelection) {
  const std::vector<PlannedRun> runs = {
      {1, false, {{10, 4, 1, false}, {40, 8, 1, false}, {70, 4, 1, false}, {100, 4, 1, false}}},
      {2, true, {{20, 12, 3, false}, {50, 12, 3, true}, {70, 6, 2, false}, {80, 12, 3, false}}},
      {3, true, {{30, 8, 2, false}, {60, 9, 2, false}, {90, 8, 2, false}}},
      {2, true, {{5, 6, 3, false}, {110, 6, 3, false}}},  // a second run of track 2
  };
  const ChunkIndex index = indexOf(runs);
  const std::vector<Shown> merged = naiveMerge(runs);
  using Selected = ChunkDelivery::SelectedChunks;
  struct Row {
    const char* name;
    std::optional<Selected> selection;
  };
  const Row rows[] = {
      {"no selection", std::nullopt},
      {"one track", Selected{{3, {30, 60}}}},
      {"two tracks, ranges that overlap", Selected{{1, {40, 100}}, {2, {5, 50}}}},
      {"a track of two runs", Selected{{2, {5, 110}}}},
      {"a track with no chunks", Selected{{9, {0, 200}}}},
  };
  std::vector<std::uint8_t> bytes(200);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  Quilm::SDK::DataIO::MemoryDataSource source(bytes);
  for (const Row& row : rows) {
    std::vector<Shown> want;
    std::uint64_t lowest = ~0ull, highest = 0;
    if (row.selection) {
      for (const auto& entry : *row.selection) {
        lowest = std::min(lowest, entry.second.first);
        highest = std::max(highest, entry.second.second);
      }
    }
    for (const Shown& s : merged) {
      if (!row.selection) {
        want.push_back(s);
        continue;
      }
      const auto range = row.selection->find(s.trackId);
      if (range != row.selection->end() && s.offset >= range->second.first && s.offset <= range->second.second) {
        want.push_back(s);
      }
    }
    for (const bool blocks : {false, true}) {
      ChunkDelivery delivery(source, index);
      delivery.afterSeal(true);
      if (row.selection) {
        auto end = index.lowerBound(highest);
        if (!end.atEnd()) ++end;
        delivery.setSelection(*row.selection, index.lowerBound(lowest), end);
      }
      std::vector<Shown> got;
      for (;;) {
        MP4Reader::Chunk chunk;
        if (blocks) {
          MP4Reader::EditBlock block;
          delivery.nextEditBlock(block);
          if (!block.value) {
            EXPECT_EQ(block.trackId, 0u);
            break;
          }
          chunk = {block.trackId, block.sampleCount, block.value->absoluteOffset(), block.value->length(), 0};
        } else if (!delivery.nextChunk(chunk)) {
          break;
        }
        const auto at = index.find(chunk.offset);
        ASSERT_FALSE(at.atEnd()) << chunk.offset;
        got.push_back({chunk.offset, chunk.trackId, at.essenceType(), chunk.size, chunk.sampleCount,
                       blocks ? at.bytesPerSample() : chunk.bytesPerSample, at.place().run, at.place().chunk});
      }
      EXPECT_EQ(got, want) << row.name << (blocks ? ", blocks" : ", chunks");
    }
  }
}

}  // namespace
